#pragma once
// The extension panel (扩展功能): what the program offers beyond the classic
// window, one group box per concern, attached to the window's right. Hidden
// until asked for, so the classic window is what everyone gets first.
//
// The panel only shows and edits: the window owns the settings and tells the
// panel what they are, and the session's counters are read through a source.
//
// Threads: the window's thread only.

#include "LineErrors.h"
#include "Traffic.h"
#include "ViewOptions.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace comdebug::ui {

class ConsoleGroup;
class FileSendGroup;
class LineGroup;
class QuickSendGroup;
class SendGroup;

class ExtensionPanel : public QWidget {
    Q_OBJECT

public:
    explicit ExtensionPanel(QWidget* parent = nullptr);

    // Shows `options`, with `lastFrameGapMs` as the gap frames get when they
    // are switched on. Emits nothing.
    void showOptions(const capture::ViewOptions& options, int lastFrameGapMs);

    // Where the statistics come from: read at once when the panel shows and
    // then ten times a second while it is shown and they change, once a
    // second after a second of no change.
    using CountsSource = std::function<session::Traffic::Counts()>;
    void setCountsSource(CountsSource source);
    // Where the line's error counts come from, read with the counts above.
    using LineErrorsSource = std::function<comm::LineErrorReading()>;
    void setLineErrorsSource(LineErrorsSource source);
    // Reads the counts and shows them now.
    void refreshCounts();
    // The counts when the reading is ok, 不可用 where the driver keeps none,
    // — otherwise (no port open).
    void showLineErrors(const comm::LineErrorReading& reading);
    // Called with every refresh of the counts, for the window to show what
    // changes too often to show at each change (the progress of sends); it
    // returns whether something is under way that keeps the counts changing.
    void setRefresh(std::function<bool()> refresh) { refresh_ = std::move(refresh); }
    // Something changed the counts (data arrived, a send began): back to ten
    // refreshes a second, if they had slowed down.
    void countsChanging();

    [[nodiscard]] SendGroup* sendGroup() const { return sendGroup_; }
    [[nodiscard]] FileSendGroup* fileSendGroup() const { return fileSendGroup_; }
    [[nodiscard]] QuickSendGroup* quickSendGroup() const { return quickSendGroup_; }
    [[nodiscard]] LineGroup* lineGroup() const { return lineGroup_; }
    [[nodiscard]] ConsoleGroup* consoleGroup() const { return consoleGroup_; }

    static constexpr int kCountsIntervalMs = 100;
    static constexpr int kQuietCountsIntervalMs = 1000;
    // Refreshes that saw no change before the counts slow down.
    static constexpr int kQuietRefreshes = 10;

signals:
    // The user changed one of the receive options.
    void optionsEdited(const comdebug::capture::ViewOptions& options, int lastFrameGapMs);
    // The user asked for the counters, the line's error counts too, to start
    // from zero.
    void resetCountersRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGroupBox* buildReceiveGroup();
    QGroupBox* buildStatisticsGroup();
    void emitEdited();

    QCheckBox* timestamps_ = nullptr;
    QCheckBox* frames_ = nullptr;
    QSpinBox* frameGap_ = nullptr;
    QCheckBox* showSent_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QCheckBox* hexChars_ = nullptr;
    QLabel* receivedBytes_ = nullptr;
    QLabel* sentBytes_ = nullptr;
    QLabel* receivedFrames_ = nullptr;
    QLabel* overruns_ = nullptr;
    QLabel* parityErrors_ = nullptr;
    QLabel* framingErrors_ = nullptr;
    QLabel* breaks_ = nullptr;
    QPushButton* resetCounters_ = nullptr;
    QTimer* countsTimer_ = nullptr;
    CountsSource countsSource_;
    LineErrorsSource lineErrorsSource_;
    std::function<bool()> refresh_;
    session::Traffic::Counts shownCounts_;
    comm::LineErrorReading shownErrors_;
    int quietRefreshes_ = 0;
    SendGroup* sendGroup_ = nullptr;
    FileSendGroup* fileSendGroup_ = nullptr;
    QuickSendGroup* quickSendGroup_ = nullptr;
    LineGroup* lineGroup_ = nullptr;
    ConsoleGroup* consoleGroup_ = nullptr;
};

} // namespace comdebug::ui
