#pragma once
// The find bar: laid over the bottom of the receive pane (nothing of the
// classic window moves), it finds a HEX byte pattern in HEX mode or text in
// the pane's encoding in ASCII mode among the received bytes, lights every
// match in sight, selects the current one and counts them all. The search
// runs on a thread of its own; each change of the query starts it afresh.
//
// The window's thread only.

#include "ByteSearch.h"
#include "ReceivePane.h"
#include "WakeEvent.h"
#include "Watched.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace comdebug::ui {

class FindBar : public QFrame {
    Q_OBJECT

public:
    // A child of `pane`'s parent, over the pane's lower edge.
    FindBar(ReceivePane& pane, capture::ReceiveLog& log);
    ~FindBar() override;

    // Whether the receive mode is HEX now.
    void setHexMode(std::function<bool()> hexMode) { hexMode_ = std::move(hexMode); }

    // A terminal showing in the pane's place: while `active` says so, its
    // text is searched for the query instead of the received bytes. `find`
    // selects a match (see TerminalView::find) and says whether there was
    // one; `focus` gives the keyboard back to the terminal.
    struct ScreenFind {
        std::function<bool()> active;
        std::function<bool(const QString& query, bool forward, bool foldCase, bool again)> find;
        std::function<void()> focus;
    };
    void setScreenFind(ScreenFind screenFind) { screenFind_ = std::move(screenFind); }

    // Shows the bar, the query selected for typing over.
    void open();
    // Hides it: the search stops, the highlights go, the selection stays.
    void dismiss();
    void findNext();
    void findPrevious();
    // Over the pane's lower edge, wherever the pane is now (a hidden pane
    // placed anew tells no one).
    void place();

    // What the bar tells: the match and the count, or why there is none.
    [[nodiscard]] QString status() const;
    [[nodiscard]] QLineEdit* queryField() const { return query_; }
    // For the window, on no widget of the bar's so that they work with it
    // hidden: 查找… (Ctrl+F), the next (F3), the previous (Shift+F3), and
    // Escape while the bar shows. Keys sent as typed in terminal mode are
    // claimed by the pane before these.
    [[nodiscard]] QAction* findAction() const { return find_; }
    [[nodiscard]] QList<QAction*> keyActions() const
    {
        return {find_, findNext_, findPrevious_, closeAction_};
    }

signals:
    // The status changed (tests wait for it).
    void statusChanged(const QString& status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The query as bytes in the mode and encoding now; refused with why.
    void parse();
    void restart();
    // One step from the current match, or after the one on its way.
    void step(bool forward);
    void followPane();
    void takeResults();
    void showStatus();
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> sight() const;
    [[nodiscard]] bool onScreen() const { return screenFind_.active && screenFind_.active(); }
    // Searches the terminal's text (onScreen()).
    void findOnScreen(bool forward, bool again);

    ReceivePane& pane_;
    std::function<bool()> hexMode_ = [] { return true; };
    ScreenFind screenFind_;
    std::optional<bool> screenFound_; // the terminal's last search, when there was one
    QLineEdit* query_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* close_ = nullptr;
    QToolButton* case_ = nullptr; // on: text matches in its case only
    QAction* find_ = nullptr;
    QAction* findNext_ = nullptr;
    QAction* findPrevious_ = nullptr;
    QAction* closeAction_ = nullptr;

    // The query as searched: its bytes, or why it has none.
    std::vector<std::uint8_t> pattern_;
    QString refusal_;
    bool parsedHex_ = true;
    bool foldCase_ = false;
    text::Encoding parsedEncoding_ = text::Encoding::Utf8;
    std::uint64_t viewGeneration_ = 0;
    std::uint64_t searchGeneration_ = 0;
    std::pair<std::uint64_t, std::uint64_t> sight_;
    std::uint64_t steps_ = 0;
    std::optional<std::uint64_t> current_;
    // A step is on its way; those asked for meanwhile (F3 held down) wait,
    // in order, to go on from where it lands.
    bool stepping_ = false;
    std::deque<bool> queued_; // forward or back
    std::vector<std::uint64_t> lit_; // the matches the highlights show
    capture::ByteSearch::Results results_;
    // The search's news wake the window's thread once per look.
    session::Watched<base::WakeEvent> wake_;
    std::atomic<bool> posted_ {false};
    capture::ByteSearch search_;
};

} // namespace comdebug::ui
