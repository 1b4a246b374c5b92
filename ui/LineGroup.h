#pragma once
// The extension panel's line page (线路): how the line is driven beyond the
// classic settings (flow control, DTR and RTS, reconnecting), the actions on
// it (pulsing DTR or RTS, a break), the modem lines' lamps, a rate the
// classic list does not hold and adding a device by its path. Like the rest
// of the panel it only shows and edits: the window owns the settings and the
// port, does what the buttons ask and tells the page what the lines are.
//
// Threads: the window's thread only.

#include "LineControl.h"
#include "Settings.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace comdebug::ui {

class ModemLamp;

class LineGroup : public QWidget {
    Q_OBJECT

public:
    explicit LineGroup(QWidget* parent = nullptr);

    // Shows `settings`; emits nothing.
    void showSettings(const LineSettings& settings);
    // What may be changed with the port open or closed: flow control and the
    // custom rate only while closed (they are taken at open), pulses and
    // breaks only while open. DTR and RTS stay editable either way.
    void showPortOpen(bool open);
    // While a pulse or break runs, no other may start.
    void showActionRunning(bool running);

    // The lamps of CTS, DSR, DCD and RI: lit when asserted, dark when not.
    void showModemLines(const comm::ModemLines& lines);
    // The device has no modem lines to read: the lamps grey, saying so.
    void showModemLinesNotAvailable();
    // No reading (the port is closed): the lamps grey, claiming nothing.
    void showModemLinesUnknown();

    // Where the page's messages go (the window's message box).
    void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

signals:
    // Flow control, DTR, RTS or reconnecting changed.
    void settingsEdited(const comdebug::ui::LineSettings& settings);
    // DTR or RTS to drop for comm::kPulseLength, then be restored.
    void pulseClicked(comdebug::comm::OutputLine line);
    // A break of comm::kBreakLength.
    void breakClicked();
    // A rate from 1 to comm::kMaxBaudRate was chosen with 使用; anything else
    // is refused with a message.
    void customBaudChosen(quint32 baudRate);
    void addDeviceClicked();

private:
    void emitEdited();
    void chooseCustomBaud();
    void refreshEnabled();

    QComboBox* flowControl_ = nullptr;
    QCheckBox* dtr_ = nullptr;
    QCheckBox* rts_ = nullptr;
    QPushButton* pulseDtr_ = nullptr;
    QPushButton* pulseRts_ = nullptr;
    QPushButton* sendBreak_ = nullptr;
    QCheckBox* reconnect_ = nullptr;
    // CTS, DSR, DCD, RI.
    std::array<ModemLamp*, 4> lamps_ {};
    QComboBox* customBaud_ = nullptr;
    QPushButton* useCustomBaud_ = nullptr;
    QPushButton* addDevice_ = nullptr;
    std::function<void(const QString&)> messageSink_;
    bool open_ = false;
    bool actionRunning_ = false;
};

} // namespace comdebug::ui
