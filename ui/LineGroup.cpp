/*
 * Builds the line page's controls in one four-column grid, relays their edits and clicks as the
 * page's own signals, and shows what the window reports back. Edits to flow control, DTR, RTS and
 * reconnecting are gathered by emitEdited into one LineSettings, while showSettings writes values
 * back with signals blocked, so a shown value is not echoed as an edit. showPortOpen and
 * showActionRunning each store a flag and call refreshEnabled, which needs both to decide the
 * pulse and break buttons. A typed custom rate passes baudRateOf before customBaudChosen is
 * emitted; a refused one goes to the message sink if one is set.
 */
#include "LineGroup.h"

#include "Choices.h"
#include "LineActions.h"
#include "Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include <optional>

namespace comdebug::ui {

// A round lamp for one modem line. It paints only when its state changes, so
// a line that stays as it is costs nothing. The state is also its "state"
// property (on, off, unavailable, unknown) for whoever reads the page.
class ModemLamp final : public QWidget {
public:
    // The order must match kNames in setState, which indexes it by the enumerator's value: On is 0
    // and gives "on", Unknown is 3 and gives "unknown".
    enum class State { On, Off, Unavailable, Unknown };

    ModemLamp(const QString& line, const char* name)
        : line_(line)
    {
        setObjectName(QString::fromLatin1(name));
        // Three quarters of the font's line height, in integer pixels: a 16-pixel line gives a 12
        // by 12 lamp.
        const int size = fontMetrics().height() * 3 / 4;
        setFixedSize(size, size);
        // state_ is still empty here, so Unknown counts as a change and sets the property and
        // clears the tooltip.
        setState(State::Unknown);
    }

    void setState(State state)
    {
        // A repeated state costs no property write and no repaint; the first call always passes,
        // since an empty state_ equals no State.
        if (state == state_)
            return;
        state_ = state;
        static const char* const kNames[] = {"on", "off", "unavailable", "unknown"};
        setProperty("state", QString::fromLatin1(kNames[static_cast<int>(state)]));
        switch (state) {
        case State::On:
            setToolTip(line_ + Words::tr("：有效"));
            break;
        case State::Off:
            setToolTip(line_ + Words::tr("：无效"));
            break;
        case State::Unavailable:
            setToolTip(Words::tr("不可用"));
            break;
        case State::Unknown:
            setToolTip({});
            break;
        }
        // Only schedules a repaint; paintEvent reads state_ then.
        update();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QColor fill;
        // Unavailable and Unknown paint the same grey; only the tooltip and the "state" property
        // tell them apart.
        switch (state_.value_or(State::Unknown)) {
        case State::On:
            fill = QColor(0x2e, 0xcc, 0x40);
            break;
        case State::Off:
            fill = QColor(0x30, 0x30, 0x30);
            break;
        case State::Unavailable:
        case State::Unknown:
            fill = QColor(0xb0, 0xb0, 0xb0);
            break;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(fill.darker(150));
        painter.setBrush(fill);
        // Inset by half a pixel so the antialiased one-pixel outline stays inside the widget
        // instead of being clipped at its edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    // The line's name, put before the tooltip's wording for the On and Off states.
    QString line_;
    // None until the first setState.
    std::optional<State> state_;
};

namespace {

// Rates beyond the classic list that USB adapters commonly take.
constexpr const char* kCustomBaudRates[]
    = {"230400", "460800", "500000", "921600", "1000000", "1500000", "2000000", "3000000"};

// The rate `text` asks for; nothing unless it is whole digits from 1 to `max`.
std::optional<quint32> baudRateOf(const QString& text, quint32 max)
{
    // Digits only: no sign, no spaces, which toULongLong would take. Past
    // ten digits a rate is over any maximum and could overflow on the way.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    // Refuses anything but ASCII digits: "+9600" and " 9600" return nothing here.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // At most ten digits, so at most 9999999999, which fits qulonglong before the range check.
    const qulonglong rate = text.toULongLong();
    // "0" is refused here, as is any value even one above max.
    if (rate == 0 || rate > max)
        return std::nullopt;
    // The cast keeps the value, since it is no more than max, itself a quint32.
    return static_cast<quint32>(rate);
}

// Created without a parent; adding it to the page's grid makes the page its parent.
QPushButton* makeButton(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QCheckBox* makeCheck(const QString& text, const char* name)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

LineGroup::LineGroup(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lineGroup"));
    auto* grid = new QGridLayout(this);

    // Each item carries its FlowControl as int data, so showSettings finds an item and emitEdited
    // reads one back by that data, whatever the labels and their order.
    flowControl_ = new QComboBox;
    flowControl_->setObjectName(QStringLiteral("flowControlList"));
    for (const comm::FlowControl flow : comm::kFlowControls)
        flowControl_->addItem(choiceLabel(flow), static_cast<int>(flow));
    dtr_ = makeCheck(QStringLiteral("DTR"), "dtrCheck");
    rts_ = makeCheck(QStringLiteral("RTS"), "rtsCheck");
    pulseDtr_ = makeButton(Words::tr("脉冲"), "pulseDtrButton");
    pulseRts_ = makeButton(Words::tr("脉冲"), "pulseRtsButton");
    // One template for both buttons: %1 takes the line's name, %2 the pulse length in
    // milliseconds.
    const QString pulseTip = Words::tr("%1 置为无效，%2 毫秒后恢复");
    pulseDtr_->setToolTip(pulseTip.arg(QStringLiteral("DTR")).arg(comm::kPulseLength.count()));
    pulseRts_->setToolTip(pulseTip.arg(QStringLiteral("RTS")).arg(comm::kPulseLength.count()));
    sendBreak_ = makeButton(Words::tr("发送中断"), "breakButton");
    sendBreak_->setToolTip(Words::tr("中断信号持续 %1 毫秒").arg(comm::kBreakLength.count()));
    reconnect_ = makeCheck(Words::tr("自动重连"), "reconnectCheck");
    reconnect_->setToolTip(Words::tr("设备断开后等它重新接入，而不关闭串行口"));

    // The lamps in one row, each before its line's name.
    auto* lampRow = new QHBoxLayout;
    const std::array<const char*, 4> lines = {"CTS", "DSR", "DCD", "RI"};
    const std::array<const char*, 4> lampNames = {"ctsLamp", "dsrLamp", "dcdLamp", "riLamp"};
    // Index i names the same line in lines, lampNames and lamps_, in the order CTS, DSR, DCD, RI
    // that showModemLines also uses.
    for (std::size_t i = 0; i < lamps_.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        lamps_[i] = new ModemLamp(line, lampNames[i]);
        lampRow->addWidget(lamps_[i]);
        lampRow->addWidget(new QLabel(line));
        // A gap one space wide after each name keeps one lamp's label apart from the next lamp.
        lampRow->addSpacing(fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    }
    lampRow->addStretch(1);

    customBaud_ = new QComboBox;
    customBaud_->setObjectName(QStringLiteral("customBaudList"));
    customBaud_->setEditable(true);
    // 使用 takes the rate; the list stays the list.
    customBaud_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* rate : kCustomBaudRates)
        customBaud_->addItem(QString::fromLatin1(rate));
    // Accepts digits or empty text only; emptiness, length and range are left to baudRateOf when
    // the rate is used.
    customBaud_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), customBaud_));
    useCustomBaud_ = makeButton(Words::tr("使用"), "useCustomBaudButton");
    addDevice_ = makeButton(Words::tr("添加设备…"), "addDeviceButton");
    addDevice_->setToolTip(Words::tr("按路径添加设备，如 /dev/ttyUSB0"));

    grid->addWidget(new QLabel(Words::tr("流控")), 0, 0);
    grid->addWidget(flowControl_, 0, 1, 1, 3);
    grid->addWidget(dtr_, 1, 0);
    grid->addWidget(pulseDtr_, 1, 1);
    grid->addWidget(rts_, 1, 2);
    grid->addWidget(pulseRts_, 1, 3);
    grid->addLayout(lampRow, 2, 0, 1, 4);
    grid->addWidget(sendBreak_, 3, 0, 1, 2);
    grid->addWidget(reconnect_, 3, 2, 1, 2);
    grid->addWidget(new QLabel(Words::tr("自定义波特率")), 4, 0, 1, 4);
    grid->addWidget(customBaud_, 5, 0, 1, 3);
    grid->addWidget(useCustomBaud_, 5, 3);
    grid->addWidget(addDevice_, 6, 0, 1, 2);
    // The empty row below the last one takes all spare height, keeping the controls at the top.
    grid->setRowStretch(7, 1);

    // This also fires on changes made in code, which is why showSettings blocks these widgets'
    // signals.
    connect(flowControl_, &QComboBox::currentIndexChanged, this, &LineGroup::emitEdited);
    for (QCheckBox* box : {dtr_, rts_, reconnect_})
        connect(box, &QCheckBox::toggled, this, &LineGroup::emitEdited);
    connect(pulseDtr_, &QPushButton::clicked, this, [this] { emit pulseClicked(comm::OutputLine::Dtr); });
    connect(pulseRts_, &QPushButton::clicked, this, [this] { emit pulseClicked(comm::OutputLine::Rts); });
    connect(sendBreak_, &QPushButton::clicked, this, &LineGroup::breakClicked);
    connect(useCustomBaud_, &QPushButton::clicked, this, &LineGroup::chooseCustomBaud);
    // Enter in the editable list takes the same path as the button, so both are checked the same
    // way.
    connect(customBaud_->lineEdit(), &QLineEdit::returnPressed, this, &LineGroup::chooseCustomBaud);
    connect(addDevice_, &QPushButton::clicked, this, &LineGroup::addDeviceClicked);

    // Default settings and a closed port, so the pulse and break buttons start disabled before the
    // window reports anything.
    showSettings({});
    showPortOpen(false);
}

void LineGroup::showSettings(const LineSettings& settings)
{
    // The blockers hold until the function returns; each widget's signals come back as they are
    // destroyed.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(flowControl_), QSignalBlocker(dtr_), QSignalBlocker(rts_), QSignalBlocker(reconnect_)};
    // findData gives -1 when no item holds the value, which leaves the list with no selection.
    flowControl_->setCurrentIndex(flowControl_->findData(static_cast<int>(settings.flowControl)));
    dtr_->setChecked(settings.dtr);
    rts_->setChecked(settings.rts);
    reconnect_->setChecked(settings.reconnect);
}

void LineGroup::emitEdited()
{
    LineSettings settings;
    settings.flowControl = static_cast<comm::FlowControl>(flowControl_->currentData().toInt());
    settings.dtr = dtr_->isChecked();
    settings.rts = rts_->isChecked();
    settings.reconnect = reconnect_->isChecked();
    emit settingsEdited(settings);
}

void LineGroup::showPortOpen(bool open)
{
    // Kept so that refreshEnabled, also called from showActionRunning, knows the port's state.
    open_ = open;
    flowControl_->setEnabled(!open);
    customBaud_->setEnabled(!open);
    useCustomBaud_->setEnabled(!open);
    refreshEnabled();
}

void LineGroup::showActionRunning(bool running)
{
    actionRunning_ = running;
    refreshEnabled();
}

void LineGroup::refreshEnabled()
{
    // Open with nothing running enables the three buttons; a closed port or a running action
    // disables all three.
    const bool canAct = open_ && !actionRunning_;
    for (QPushButton* button : {pulseDtr_, pulseRts_, sendBreak_})
        button->setEnabled(canAct);
}

void LineGroup::showModemLines(const comm::ModemLines& lines)
{
    const bool asserted[] = {lines.cts, lines.dsr, lines.dcd, lines.ri};
    for (std::size_t i = 0; i < lamps_.size(); ++i)
        lamps_[i]->setState(asserted[i] ? ModemLamp::State::On : ModemLamp::State::Off);
}

void LineGroup::showModemLinesNotAvailable()
{
    for (ModemLamp* lamp : lamps_)
        lamp->setState(ModemLamp::State::Unavailable);
}

void LineGroup::showModemLinesUnknown()
{
    for (ModemLamp* lamp : lamps_)
        lamp->setState(ModemLamp::State::Unknown);
}

void LineGroup::chooseCustomBaud()
{
    // currentText is the editor's text, whether typed or picked from the list.
    const std::optional<quint32> rate = baudRateOf(customBaud_->currentText(), comm::kMaxBaudRate);
    if (!rate) {
        // Without a sink a refused rate is dropped silently.
        if (messageSink_)
            messageSink_(Words::tr("波特率须为 1 到 %1 之间的整数！").arg(comm::kMaxBaudRate));
        return;
    }
    emit customBaudChosen(*rate);
}

} // namespace comdebug::ui
