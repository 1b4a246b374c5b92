#include "MainWindow.h"

#include "Choices.h"
#include "ConsoleGroup.h"
#include "CursorAnswer.h"
#include "ExtensionPanel.h"
#include "FindBar.h"
#include "LineGroup.h"
#include "LinkLabel.h"
#include "PortComboBox.h"
#include "PortDiscovery.h"
#include "PortName.h"
#include "QuickSendGroup.h"
#include "ReceivePane.h"
#include "RecordGroup.h"
#include "Recorder.h"
#include "SendEntry.h"
#include "SendGroup.h"
#include "TerminalKeys.h"
#include "WindowGeometry.h"
#include "Wording.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace comdebug::ui {
namespace {

// Captions that show the state they offer to leave.
const QString kOpenCaption = QStringLiteral(u"打开串行口");
const QString kCloseCaption = QStringLiteral(u"关闭串行口");
const QString kStopWaitingCaption = QStringLiteral(u"停止等待");
// How long the port list waits after a device event for the rest of its burst.
constexpr int kDeviceEventsSettleMs = 50;
const QString kTopCaption = QStringLiteral(u"窗口置顶");
const QString kTopOnCaption = QStringLiteral(u"√窗口置顶　");

// What a send that needs the port says while it is closed.
const QString kOpenPortFirst = QStringLiteral(u"请先打开串行口！");

// The grey of the receive pane and the send entry while the port is closed.
const QColor kClosedBackground(224, 224, 224);

QFont interfaceFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("sans-serif")});
    font.setPointSize(9);
    return font;
}

// The two text fields: monospaced with Chinese glyphs.
QFont textFieldFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(12);
    return font;
}

void setBase(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, color);
    widget->setPalette(palette);
}

std::u16string_view units(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

StartOptions startWith(const QStringList& devices)
{
    StartOptions start;
    for (const QString& device : devices)
        start.devices.push_back(device.toStdString());
    return start;
}

QStringList devicesOf(const StartOptions& start)
{
    QStringList devices;
    for (const std::string& device : start.devices)
        devices << QString::fromStdString(device);
    return devices;
}

// How far a file send came: 已发送 N / M 字节.
QString sentOfTotalText(const session::FileProgress& progress)
{
    return QStringLiteral(u"已发送 %1 / %2 字节").arg(progress.sent).arg(progress.total);
}

// The send options on that change the bytes sent, by the panel's labels;
// empty when what is typed goes out as it is.
QString sendAdditions(const SendSettings& send)
{
    QStringList on;
    if (send.lineEnding != text::LineEnding::None)
        on << choiceLabel(send.lineEnding);
    if (send.checksum != text::Checksum::None)
        on << choiceLabel(send.checksum);
    if (send.keepSpaces)
        on << QStringLiteral(u"保留空格");
    if (send.escapes)
        on << QStringLiteral(u"转义字符");
    return on.join(QStringLiteral(u"、"));
}

QString framesText(int gapMs)
{
    return QStringLiteral(u"分帧（%1 毫秒）(&F)").arg(gapMs);
}

} // namespace

MainWindow::MainWindow(Workspace& workspace, const QStringList& extraDevices, QWidget* parent)
    : MainWindow(workspace, startWith(extraDevices), parent)
{
}

MainWindow::MainWindow(Workspace& workspace, const StartOptions& start, QWidget* parent)
    : QWidget(parent)
    , extraDevices_(devicesOf(start))
    , workspace_(workspace)
    , log_(workspace.log)
    , session_(workspace.session)
    , portLine_(workspace.portLine)
    , reconnect_(workspace.reconnect)
    , repeat_(workspace.repeat)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral(u"串口调试程序 V1.2 for Win9X/Me/NT/2000/XP/2003（Kestrune客户专用版）"));
    setWindowIcon(QIcon(QStringLiteral(":/comdebug.svg")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(interfaceFont());
    setFixedSize(pixels(kClassicWidth), pixels(kClassicHeight));
    // Moves over the bare surface take the links' underline away.
    setMouseTracking(true);

    controls_ = buildClassicWindow(this, log_);
    const ClassicWindow& c = controls_;
    c.receivePane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.receivePane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.receivePane->setMessageSink([this](const QString& text) { showMessage(text, QMessageBox::Warning); });
    chooseTextFieldFont();

    connect(c.portButton, &QPushButton::clicked, this, &MainWindow::togglePort);
    connect(c.topButton, &QPushButton::clicked, this, &MainWindow::toggleStayOnTop);
    connect(c.sendButton, &QPushButton::clicked, this, &MainWindow::sendEntry);
    connect(c.sendEntry, &SendEntry::enterPressed, this, &MainWindow::sendEntry);
    connect(c.clearButton, &QPushButton::clicked, this, &MainWindow::clearPane);
    connect(c.helpButton, &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(c.exitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(c.webLink, &LinkLabel::clicked, this, &MainWindow::openLink);
    connect(c.mailLink, &LinkLabel::clicked, this, &MainWindow::openMail);
    connect(c.portList, &PortComboBox::aboutToDropDown, this, [this] {
        if (!session_.isOpen())
            refreshPortList();
    });
    connect(c.receiveHex, &QRadioButton::toggled, this, [this](bool hex) {
        // The mode holds from the point of the change, as its break does.
        log_.addMark(hex ? capture::ReceiveLog::Mark::HexMode : capture::ReceiveLog::Mark::TextMode);
        markModeChange();
    });
    connect(c.sendHex, &QRadioButton::toggled, this, &MainWindow::markModeChange);

    connect(&session_, &session::PortSession::received, c.receivePane, &ReceivePane::refresh);
    connect(&session_, &session::PortSession::received, this, &MainWindow::showCaptureProblem);
    // The device's cursor queries are answered as the pane reads them.
    auto* cursorAnswer = new CursorAnswer(
        *c.receivePane, [this](std::vector<std::uint8_t> bytes) { session_.sendTyped(std::move(bytes)); },
        this);
    connect(&session_, &session::PortSession::received, cursorAnswer, &CursorAnswer::check);
    connect(c.receivePane, &ReceivePane::caughtUp, cursorAnswer, &CursorAnswer::check);
    connect(&session_, &session::PortSession::lost, this, [this](session::PortSession::Loss loss) {
        // At once, not once the pane caught up: a device back meanwhile
        // would be missed.
        if (loss == session::PortSession::Loss::DeviceGone && current_.line.reconnect) {
            waitForDevice();
            return;
        }
        holdReport(
            loss == session::PortSession::Loss::OutOfMemory ? Report::OutOfMemory : Report::DeviceGone);
    });
    connect(&session_, &session::PortSession::sendFailed, this,
        [this](int error) { holdReport(Report::SendFailed, error); });
    connect(c.receivePane, &ReceivePane::caughtUp, this, &MainWindow::actOnReport);
    connect(&reconnect_, &session::Reconnect::reopened, this, &MainWindow::deviceBack);
    connect(&reconnect_, &session::Reconnect::gaveUp, this, &MainWindow::reconnectGaveUp);

    showPortState(false);
    refreshPortList();
    watchDevices();
    fill(c.baudList, baudRates());
    fill(c.dataBitsList, dataBits());
    fill(c.parityList, parities());
    fill(c.stopBitsList, stopBits());
    // The window starts on top of the others.
    toggleStayOnTop();

    buildExtensions();
    applyStartOptions(start);
    // Centred as it first shows, the panel included when it is kept shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::chooseTextFieldFont()
{
    // As close to 12 points as lets a HEX line of sixteen values show whole,
    // whatever monospaced font the machine falls back to.
    QFont font = textFieldFont();
    for (double size = 12; size > 6 && !controls_.receivePane->fitsHexLine(font); size -= 0.5)
        font.setPointSizeF(size - 0.5);
    controls_.receivePane->setFont(font);
    controls_.sendEntry->setFont(font);
}

void MainWindow::refreshPortList()
{
    PortComboBox* list = controls_.portList;
    // A refresh keeps the user's pick when it is still there.
    const QString picked = list->count() > 0 ? list->currentText() : QString();
    QStringList ports;
    QStringList descriptions;
    for (int n = 1; n <= 6; ++n) {
        ports << QStringLiteral("COM%1").arg(n);
        descriptions << QString();
    }
    for (const comm::SerialDevice& device : comm::discoverSerialDevices()) {
        ports << QString::fromStdString(device.path);
        descriptions << QString::fromStdString(device.description);
    }
    for (const QString& device : extraDevices_) {
        if (!ports.contains(device, Qt::CaseInsensitive)) {
            ports << device;
            descriptions << QString();
        }
    }
    {
        // One change of the current item, not one per row.
        const QSignalBlocker quiet(list);
        list->clear();
        list->addItems(ports);
        for (int i = 0; i < descriptions.size(); ++i)
            if (!descriptions[i].isEmpty())
                list->setItemData(i, descriptions[i], PortComboBox::kDescriptionRole);
    }

    int index = picked.isEmpty() ? -1 : static_cast<int>(ports.indexOf(picked));
    if (index < 0 && !extraDevices_.isEmpty()) {
        index = static_cast<int>(ports.indexOf(extraDevices_.front()));
        for (int i = 0; index < 0 && i < ports.size(); ++i) // COM3 given as com3
            if (ports[i].compare(extraDevices_.front(), Qt::CaseInsensitive) == 0)
                index = i;
    }
    list->setCurrentIndex(std::max(index, 0));
    list->showCurrentDescription();
}

void MainWindow::watchDevices()
{
    if (devices_->descriptor() < 0)
        return;
    // A hub's worth of adapters, or a flapping cable, sends events in bursts:
    // the list is read once for each burst, not once for each event.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(kDeviceEventsSettleMs);
    connect(settle, &QTimer::timeout, this, [this] {
        // An open port's list is locked, as is a waited-for one's; it is read
        // again at the next drop-down.
        if (!session_.isOpen() && !reconnect_.waiting() && !controls_.portList->view()->isVisible())
            refreshPortList();
    });
    devices_.onReadable(devices_->descriptor(), this, [this, settle] {
        if (devices_->drain() && !settle->isActive())
            settle->start();
    });
}

bool MainWindow::addDevice(const QString& path)
{
    const std::string name = path.trimmed().toStdString();
    if (!comm::devicePathFor(name) && !QDir::isAbsolutePath(path.trimmed())) {
        showMessage(QStringLiteral(u"设备“%1”无法添加：请输入设备的完整路径，如 /dev/ttyUSB0。").arg(path),
            QMessageBox::Information);
        return false;
    }
    const QString device = QString::fromStdString(name);
    if (!extraDevices_.contains(device, Qt::CaseInsensitive))
        extraDevices_ << device;
    if (!session_.isOpen()) {
        refreshPortList();
        controls_.portList->setCurrentIndex(controls_.portList->findText(device, Qt::MatchFixedString));
    }
    return true;
}

void MainWindow::useBaudRate(std::uint32_t rate)
{
    // The classic list stays a list: it gains the rate, for this run.
    if (!session_.isOpen())
        fill(controls_.baudList, baudRatesWith(rate));
}

void MainWindow::chooseDeviceToAdd()
{
    bool ok = false;
    const QString path = QInputDialog::getText(this, QStringLiteral(u"添加设备"),
        QStringLiteral(u"设备路径（如 /dev/ttyUSB0、/dev/pts/3）："), QLineEdit::Normal, QString(), &ok);
    if (ok && !path.trimmed().isEmpty())
        addDevice(path);
}

void MainWindow::toggleStayOnTop()
{
    // The caption is the state. Set on the QWindow, the flag toggles in
    // place; on the widget it would hide and re-create the window.
    const bool on = controls_.topButton->text() == kTopCaption;
    winId(); // the QWindow exists from here on, shown or not
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    controls_.topButton->setText(on ? kTopOnCaption : kTopCaption);
}

void MainWindow::togglePort()
{
    const ClassicWindow& c = controls_;
    if (reconnect_.waiting()) {
        stopWaiting();
        return;
    }
    if (session_.isOpen()) {
        closeSession();
        return;
    }
    const QString name = c.portList->currentText();
    const auto baudRate = static_cast<std::int32_t>(std::lround(c.baudList->currentText().toDouble()));
    comm::PortSettings settings
        = comm::settingsFromCodes(baudRate, static_cast<std::uint8_t>(c.dataBitsList->currentText().toInt()),
            static_cast<std::uint8_t>(c.parityList->currentIndex()),
            static_cast<std::uint8_t>(c.stopBitsList->currentIndex()));
    settings.flowControl = current_.line.flowControl;
    if (!session_.open(name.toStdString(), settings)) {
        showPortState(false);
        showMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 打开失败！\n")
                + wording::openFailure(session_.openError()),
            QMessageBox::Critical);
        return;
    }
    showPortState(true);
    openedName_ = name;
    reconnect_.noteOpened(name.toStdString());
    lineOpened();
    // Options kept from an earlier run change what goes out: said where the
    // user looks, panel shown or not.
    noteSendAdditions();
    if (!session_.hasReader())
        showMessage(QStringLiteral(u"创建线程失败！"), QMessageBox::Critical);

    // The port stays open with what the device kept; the user should know.
    const QString notTaken = wording::notTaken(session_.settingsReport());
    if (!notTaken.isEmpty())
        showMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 未接受所选设置：\n") + notTaken,
            QMessageBox::Information);
}

void MainWindow::closeSession()
{
    reconnect_.stop();
    releasePort();
    showPortState(false);
}

void MainWindow::releasePort()
{
    repeat_.stop(session::RepeatSender::Stop::PortClosed);
    if (panel_ != nullptr)
        panel_->quickSendGroup()->stopRun();
    // Closing ends a file send without its report: the page says it here.
    const bool fileWasActive = session_.fileProgress().active;
    portLine_.closing();
    session_.close();
    if (fileWasActive) {
        panel_->fileSendGroup()->showFileResult(
            QStringLiteral(u"已取消：") + sentOfTotalText(session_.fileProgress()));
        refreshSendProgress();
    }
    report_ = Report::None;
}

void MainWindow::waitForDevice()
{
    // What the device kept at the opening is what it is asked for again: the
    // user was told then of what it did not take.
    const comm::PortSettings settings = session_.settingsReport().kept;
    releasePort();
    const session::Reconnect::WaitStart start = reconnect_.waitFor(openedName_.toStdString(), settings);
    showPortState(false);
    if (!start.waiting()) {
        refreshPortList();
        const QString why = start.kind == session::Reconnect::WaitStart::Kind::UnknownPort
            ? QStringLiteral(u"没有这个串口")
            : QStringLiteral(u"无法监视它所在的文件夹（%1）")
                  .arg(QString::fromLocal8Bit(std::strerror(start.error)));
        showMessage(QStringLiteral(u"端口 %1 已断开，无法等待它重新接入：\n%2").arg(openedName_, why),
            QMessageBox::Critical);
        return;
    }
    controls_.portButton->setText(kStopWaitingCaption);
    // The settings stay those of the device waited for.
    lockSettings(true);
    addLineNote(QStringLiteral(u"※ 端口 %1 已断开，正在等待它重新接入……").arg(openedName_));
}

void MainWindow::deviceBack(const QString& path)
{
    PortComboBox* list = controls_.portList;
    if (path != openedName_) {
        // Back under another path: the list shows where it is now.
        if (list->findText(path) < 0)
            list->addItem(path);
        list->setCurrentIndex(list->findText(path));
        addLineNote(QStringLiteral(u"※ 端口 %1 已重新接入，现为 %2").arg(openedName_, path));
    } else {
        addLineNote(QStringLiteral(u"※ 端口 %1 已重新接入").arg(path));
    }
    openedName_ = path;
    showPortState(true);
    lineOpened();
}

void MainWindow::stopWaiting()
{
    closeSession();
    addLineNote(QStringLiteral(u"※ 已停止等待端口 %1").arg(openedName_));
    // Devices came and went unseen while the list was held.
    refreshPortList();
}

void MainWindow::reconnectGaveUp(const session::Reconnect::GaveUp& why)
{
    showPortState(false);
    addLineNote(QStringLiteral(u"※ 已停止等待端口 %1").arg(openedName_));
    refreshPortList();
    showMessage(QStringLiteral(u"端口 %1 已重新接入，但无法按原设置打开，已停止等待：\n%2")
                    .arg(openedName_, wording::reconnectGaveUp(why)),
        QMessageBox::Warning);
}

void MainWindow::showPortState(bool open)
{
    // The grey of the closed state tells at a glance that nothing can be
    // sent or selected.
    const ClassicWindow& c = controls_;
    const QColor base
        = open ? QApplication::palette().color(QPalette::Active, QPalette::Base) : kClosedBackground;
    for (QWidget* field : {static_cast<QWidget*>(c.receivePane), static_cast<QWidget*>(c.sendEntry),
             static_cast<QWidget*>(c.sendEntry->lineEdit())})
        setBase(field, base);
    c.portButton->setText(open ? kCloseCaption : kOpenCaption);
    lockSettings(open);
    c.receivePane->setEnabled(open);
    if (open) {
        toldPortClosed_ = false;
        // Typing goes to the device from the first key.
        if (current_.console.terminal)
            c.receivePane->setFocus();
    }
    c.sendEntry->setEnabled(open);
    c.sendButton->setEnabled(open);
    if (panel_ != nullptr) {
        panel_->lineGroup()->showPortOpen(open);
        if (!open) {
            panel_->lineGroup()->showModemLinesUnknown();
            panel_->lineGroup()->showActionRunning(false);
        }
    }
}

void MainWindow::lockSettings(bool locked)
{
    const ClassicWindow& c = controls_;
    for (QComboBox* list :
        {static_cast<QComboBox*>(c.portList), c.baudList, c.dataBitsList, c.parityList, c.stopBitsList})
        list->setEnabled(!locked);
}

void MainWindow::lineOpened()
{
    // A device without the lines (a pseudo-terminal) is nothing to tell.
    const comm::LineOutcome outcome = portLine_.opened();
    if (outcome.status == comm::LineStatus::Failed)
        showLineRefusal(outcome);
}

comm::LineErrorReading MainWindow::readLineErrors()
{
    const comm::LineErrorReading reading = portLine_.readErrors();
    // The reading noted it in the log; the pane shows it at once.
    if (reading.newOverrun)
        controls_.receivePane->refresh();
    return reading;
}

void MainWindow::addLineNote(const QString& text)
{
    try {
        log_.addLineNote(text.toStdString(), capture::ReceiveLog::now());
    } catch (const std::bad_alloc&) {
        // The note is lost with the memory; the pane's bytes are not.
        return;
    }
    controls_.receivePane->refresh();
}

void MainWindow::showLineRefusal(const comm::LineOutcome& outcome)
{
    const QString name = controls_.portList->currentText();
    switch (outcome.status) {
    case comm::LineStatus::NotAvailable:
        showMessage(QStringLiteral(u"端口 %1 没有可控制的线路（如伪终端），此操作无效。").arg(name),
            QMessageBox::Information);
        return;
    case comm::LineStatus::Failed:
        showMessage(QStringLiteral(u"端口 %1 的线路操作失败：%2")
                        .arg(name, QString::fromLocal8Bit(std::strerror(outcome.error))),
            QMessageBox::Warning);
        return;
    case comm::LineStatus::Ok:
    case comm::LineStatus::Gone: // the hang-up is told once, by the session
    case comm::LineStatus::Closed:
    case comm::LineStatus::Interrupted:
        return;
    }
}

void MainWindow::buildLineControls()
{
    LineGroup* group = panel_->lineGroup();
    group->setMessageSink([this](const QString& text) { showMessage(text, QMessageBox::Information); });
    connect(group, &LineGroup::settingsEdited, this, [this](const LineSettings& line) {
        KeptSettings next = current_;
        next.line = line;
        change(next);
    });
    connect(group, &LineGroup::pulseClicked, this, [this, group](comm::OutputLine line) {
        if (portLine_.pulse(line))
            group->showActionRunning(true);
    });
    connect(group, &LineGroup::breakClicked, this, [this, group] {
        if (portLine_.sendBreak())
            group->showActionRunning(true);
    });
    connect(&portLine_, &session::PortLine::actionEnded, this,
        [this, group](session::PortLine::Action, const comm::LineOutcome& outcome) {
            group->showActionRunning(false);
            showLineRefusal(outcome);
        });
    connect(
        &portLine_, &session::PortLine::modemLinesChanged, this, [group](const comm::ModemReport& report) {
            switch (report.kind) {
            case comm::ModemReport::Kind::Lines:
                group->showModemLines(report.lines);
                return;
            case comm::ModemReport::Kind::NotAvailable:
                group->showModemLinesNotAvailable();
                return;
            case comm::ModemReport::Kind::Gone: // the session tells of the hang-up
            case comm::ModemReport::Kind::Failed:
                group->showModemLinesUnknown();
                return;
            }
        });
    connect(group, &LineGroup::customBaudChosen, this, [this](quint32 rate) { useBaudRate(rate); });
    connect(group, &LineGroup::addDeviceClicked, this, &MainWindow::chooseDeviceToAdd);
    panel_->setLineErrorsSource([this] { return readLineErrors(); });
    // A new overrun is noticed as the data around it arrive: no timer.
    connect(&session_, &session::PortSession::received, this, [this] { readLineErrors(); });
}

void MainWindow::holdReport(Report report, int error)
{
    // The user is told after every byte that came before it is on screen.
    report_ = report;
    reportError_ = error;
    if (controls_.receivePane->isCaughtUp())
        actOnReport();
}

void MainWindow::actOnReport()
{
    const Report report = std::exchange(report_, Report::None);
    const QString name = controls_.portList->currentText();
    switch (report) {
    case Report::None:
        return;
    case Report::DeviceGone:
        if (session_.state() != session::PortSession::State::Lost)
            return;
        closeSession();
        showMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 已断开！"), QMessageBox::Critical);
        return;
    case Report::OutOfMemory:
        if (session_.state() != session::PortSession::State::Lost)
            return;
        closeSession();
        showMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 已关闭：内存不足，无法再接收数据！\n")
                + QStringLiteral(u"已接收的数据仍在显示区中。"),
            QMessageBox::Critical);
        return;
    case Report::SendFailed:
        if (session_.state() == session::PortSession::State::Open)
            showSendFailed(reportError_);
        return;
    }
}

void MainWindow::showMessage(const QString& text, QMessageBox::Icon icon)
{
    if (messageHandler_) {
        messageHandler_(text, icon);
        return;
    }
    // The box breaks lines at LF; a CR before it would show as a stray glyph.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, QString::fromUtf16(kAppTitle), shown, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::sendEntry()
{
    SendEntry* entry = controls_.sendEntry;
    const QString text = entry->currentText();
    if (text.isEmpty()) {
        showMessage(QStringLiteral(u"请输入发送的数据！"), QMessageBox::Information);
        entry->setFocus();
        return;
    }
    const session::PortSession::SendOutcome outcome
        = session_.sendEntry(units(text), controls_.sendHex->isChecked(), current_.sendOptions());
    panel_->countsChanging();
    entry->addToHistory(text);
    entry->setFocus();
    showRefusal(outcome.refusal, outcome.unrepresentable, outcome.badEscape);
    // A hang-up is told once, when the session reports the port lost.
    if (outcome.status == comm::WriteStatus::Failed)
        showSendFailed(outcome.error);
}

bool MainWindow::showRefusal(text::EntryError error, char32_t character, std::u16string_view escape)
{
    switch (error) {
    case text::EntryError::None:
        return false;
    case text::EntryError::Unrepresentable:
        showMessage(wording::unrepresentable(character, current_.view.encoding), QMessageBox::Information);
        return true;
    case text::EntryError::BadEscape:
        showMessage(wording::badEscape(escape), QMessageBox::Information);
        return true;
    case text::EntryError::OddDigitCount:
    case text::EntryError::NotHex:
        break;
    }
    showMessage(wording::entryRefusal(error), QMessageBox::Information);
    return true;
}

bool MainWindow::portOpenOrSay()
{
    if (session_.isOpen())
        return true;
    showMessage(kOpenPortFirst, QMessageBox::Information);
    return false;
}

void MainWindow::toggleRepeat()
{
    if (repeat_.isRunning())
        repeat_.stop();
    else
        startRepeat();
    // The action's check shows the sender's state, whatever the click did.
    refreshSendProgress();
}

void MainWindow::startRepeat()
{
    // The entry as it is now is what repeats: encoded once and checked
    // before the first send, by the rules a press of the send button follows.
    if (!portOpenOrSay())
        return;
    const QString text = controls_.sendEntry->currentText();
    text::EncodedEntry encoded
        = text::encodeSend(units(text), controls_.sendHex->isChecked(), current_.sendOptions());
    if (showRefusal(encoded.error, encoded.unrepresentable, encoded.badEscape))
        return;
    if (encoded.bytes.empty()) {
        showMessage(QStringLiteral(u"请输入发送的数据！"), QMessageBox::Information);
        controls_.sendEntry->setFocus();
        return;
    }
    repeat_.start(std::move(encoded.bytes), current_.send.repeatMs, current_.send.repeatCount);
}

bool MainWindow::sendQuickItem(const text::QuickSendItem& item)
{
    if (!portOpenOrSay())
        return false;
    // A list looping without delays to a device that stalls would queue
    // without end: past a backlog the run stops instead.
    constexpr std::size_t kBacklog = std::size_t {1} << 20;
    if (session_.pendingSendBytes() > kBacklog) {
        showMessage(
            QStringLiteral(u"待发送的数据过多，设备未及时接收，快捷发送已停止！"), QMessageBox::Warning);
        return false;
    }
    text::SendOptions options = current_.sendOptions();
    options.lineEnding = item.lineEnding.value_or(options.lineEnding);
    const session::PortSession::SendOutcome outcome = session_.sendEntry(item.text, item.hex, options);
    panel_->countsChanging();
    if (showRefusal(outcome.refusal, outcome.unrepresentable, outcome.badEscape))
        return false;
    if (outcome.status == comm::WriteStatus::Failed)
        showSendFailed(outcome.error);
    return outcome.status == comm::WriteStatus::Ok;
}

void MainWindow::chooseFileToSend()
{
    if (!portOpenOrSay())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral(u"发送文件"));
    if (!path.isEmpty())
        sendFile(path);
}

void MainWindow::sendFile(const QString& path)
{
    const session::PortSession::FileSendOutcome outcome
        = session_.sendFile(QFile::encodeName(path).toStdString());
    panel_->countsChanging();
    const QString name = QFileInfo(path).fileName();
    switch (outcome.status) {
    case comm::WriteStatus::Ok:
        fileName_ = name;
        panel_->fileSendGroup()->showFileResult({});
        break;
    case comm::WriteStatus::Failed:
        showMessage(outcome.error == EBUSY
                ? QStringLiteral(u"已有文件正在发送，请等它发送完毕或取消后再试。")
                : QStringLiteral(u"文件 %1 无法发送！\n系统报告：%2")
                      .arg(QDir::toNativeSeparators(path), wording::systemError(outcome.error)),
            QMessageBox::Warning);
        break;
    case comm::WriteStatus::Closed:
    case comm::WriteStatus::Gone:
    case comm::WriteStatus::Stopped:
        showMessage(kOpenPortFirst, QMessageBox::Information);
        break;
    }
    refreshSendProgress();
}

void MainWindow::fileSendEnded(session::FileSendEnd end, int error)
{
    refreshSendProgress();
    const session::FileProgress progress = session_.fileProgress();
    const QString sentOfTotal = sentOfTotalText(progress);
    FileSendGroup* group = panel_->fileSendGroup();
    switch (end) {
    case session::FileSendEnd::Done:
        group->showFileResult(QStringLiteral(u"%1 发送完毕（%2 字节）").arg(fileName_).arg(progress.total));
        return;
    case session::FileSendEnd::Cancelled:
        group->showFileResult(QStringLiteral(u"已取消：") + sentOfTotal);
        return;
    case session::FileSendEnd::ReadFailed:
        group->showFileResult(QStringLiteral(u"读取失败：") + sentOfTotal);
        showMessage(
            QStringLiteral(u"文件 %1 读取失败，发送已停止（%2）！\n系统报告：%3")
                .arg(fileName_, sentOfTotal,
                    error == ENODATA ? QStringLiteral(u"文件在发送中变短了") : wording::systemError(error)),
            QMessageBox::Warning);
        return;
    case session::FileSendEnd::WriteFailed: // the session's own report tells why
    case session::FileSendEnd::PortClosed:
        group->showFileResult(QStringLiteral(u"已停止：") + sentOfTotal);
        return;
    }
}

void MainWindow::repeatStopped(session::RepeatSender::Stop why)
{
    refreshSendProgress();
    // A hang-up and a failure of an earlier send are told by the session's
    // reports; only the repeated send's own failure is told here.
    if (why == session::RepeatSender::Stop::SendFailed)
        showSendFailed(repeat_.error());
}

void MainWindow::refreshSendProgress()
{
    repeatAction_->setChecked(repeat_.isRunning());
    panel_->sendGroup()->showRepeat({repeat_.isRunning(), repeat_.sentCount(), repeat_.skippedCount()});
    const session::FileProgress file = session_.fileProgress();
    const double seconds = std::chrono::duration<double>(file.elapsed).count();
    panel_->fileSendGroup()->showFile(
        {file.active, file.sent, file.total, seconds > 0 ? static_cast<double>(file.sent) / seconds : 0.0});
}

void MainWindow::showSendFailed(int error)
{
    showMessage(QStringLiteral(u"端口 ") + controls_.portList->currentText()
            + QStringLiteral(u" 发送失败！\n") + QStringLiteral(u"系统报告：")
            + QString::fromLocal8Bit(std::strerror(error)),
        QMessageBox::Critical);
}

void MainWindow::clearPane()
{
    // Bytes that came before the press go with the rest of the pane; a
    // hang-up that came with them is still acted on once it is caught up.
    controls_.receivePane->clear();
    controls_.sendEntry->clearAll();
}

void MainWindow::showHelp()
{
    const char16_t* const lines[] = {
        u"数据发送输入方法：",
        u"",
        u"HEX 方式：可一次发送多个数据，数据之间可用空格分开，也可以不加空格，",
        u"　　　　　如输入“55 AA 00 FF”或“55aa00ff”是相同的发送数据。",
        u"　　　　　注意如果发送 0-F 须在前补加“0”：00 01 02 …… 0f。",
        u"",
        u"ASCII 方式：以 ASCII 方式发送数据，如输入“123”即发送 31 32 33 数据。",
    };
    QStringList text;
    for (const char16_t* line : lines)
        text << QString::fromUtf16(line);
    showMessage(text.join(QStringLiteral("\r\n")), QMessageBox::Information);
}

void MainWindow::markModeChange()
{
    // A mark in the log, so the break lands after every byte received
    // before the change.
    log_.addMark(capture::ReceiveLog::Mark::Break);
    controls_.receivePane->refresh();
}

void MainWindow::openLink()
{
    QDesktopServices::openUrl(QUrl(controls_.webLink->text()));
}

void MainWindow::openMail()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf16(kMailAddress)
        + QStringLiteral("?subject=") + QString::fromUtf16(kMailSubject)));
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over a control that ignores them arrive here too; only the bare
    // window surface counts.
    if (childAt(event->position().toPoint()) == nullptr) {
        controls_.webLink->setUnderlined(false);
        controls_.mailLink->setUnderlined(false);
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // However the window goes, the port is released and no thread of it
    // outlives the window; what earlier sends left for the line is given up.
    closeSession();
    settings_.save(saved_);
    event->accept();
}

void MainWindow::buildExtensions()
{
    ReceivePane* pane = controls_.receivePane;
    panel_ = new ExtensionPanel(this);
    // Beside the classic part, as high as it; the classic part never moves.
    panel_->setFixedSize(panel_->sizeHint().width(), pixels(kClassicHeight));
    panel_->move(pixels(kClassicWidth), 0);
    panel_->hide();
    panel_->setCountsSource([this] { return session_.counters(); });
    findBar_ = new FindBar(*pane, log_);
    findBar_->setHexMode([this] { return controls_.receiveHex->isChecked(); });
    addActions(findBar_->keyActions());
    connect(panel_, &ExtensionPanel::resetCountersRequested, this, [this] {
        session_.resetCounters();
        portLine_.resetErrors();
    });
    buildLineControls();
    connect(panel_, &ExtensionPanel::optionsEdited, this,
        [this](const capture::ViewOptions& options, int lastFrameGapMs) {
            KeptSettings next = current_;
            next.view = options;
            next.lastFrameGapMs = lastFrameGapMs;
            change(next);
        });

    // Each menu item is the panel's control (or F12) by another way: all
    // change the one setting.
    const auto settingAction = [this](const QString& text, const char* name, auto&& set) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, set](bool on) {
            KeptSettings next = current_;
            set(next, on);
            change(next);
        });
        return action;
    };
    panelAction_ = settingAction(QStringLiteral(u"扩展功能(&X)"), "panelAction",
        [](KeptSettings& next, bool on) { next.panelShown = on; });
    // One key for the panel wherever the focus is in the window.
    panelAction_->setShortcut(QKeySequence(Qt::Key_F12));
    panelAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(panelAction_);
    // The standard keys for the classic buttons: Ctrl+Q as 退出程序, F1 as 使用帮助.
    quitAction_ = new QAction(QStringLiteral(u"退出程序"), this);
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);
    addAction(quitAction_);
    auto* help = new QAction(QStringLiteral(u"使用帮助"), this);
    help->setObjectName(QStringLiteral("helpAction"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    connect(help, &QAction::triggered, this, &MainWindow::showHelp);
    addAction(help);
    addDeviceAction_ = new QAction(QStringLiteral(u"添加设备(&A)…"), this);
    addDeviceAction_->setObjectName(QStringLiteral("addDeviceAction"));
    connect(addDeviceAction_, &QAction::triggered, this, &MainWindow::chooseDeviceToAdd);
    PortComboBox* ports = controls_.portList;
    ports->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ports, &QWidget::customContextMenuRequested, this, [this, ports](const QPoint& at) {
        QMenu menu(this);
        addPortItems(menu);
        menu.exec(ports->mapToGlobal(at));
    });
    timestampsAction_ = settingAction(QStringLiteral(u"显示时间戳(&T)"), "timestampsAction",
        [](KeptSettings& next, bool on) { next.view.timestamps = on; });
    framesAction_ = settingAction(framesText(current_.lastFrameGapMs), "framesAction",
        [](KeptSettings& next, bool on) { next.view.frameGapMs = on ? next.lastFrameGapMs : 0; });
    showSentAction_ = settingAction(QStringLiteral(u"显示发送数据(&S)"), "showSentAction",
        [](KeptSettings& next, bool on) { next.view.showSent = on; });
    hexCharsAction_ = settingAction(QStringLiteral(u"HEX 同时显示字符(&H)"), "hexCharsAction",
        [](KeptSettings& next, bool on) { next.view.hexChars = on; });
    ansiAction_ = settingAction(QStringLiteral(u"ANSI 控制序列(&N)"), "ansiAction",
        [](KeptSettings& next, bool on) { next.view.ansi = on; });
    auto* encodings = new QActionGroup(this);
    encodings->setExclusive(true);
    for (const text::Encoding encoding : text::kEncodings) {
        QAction* action = settingAction(choiceLabel(encoding), "encodingAction",
            [encoding](KeptSettings& next, bool) { next.view.encoding = encoding; });
        action->setData(static_cast<int>(encoding));
        encodings->addAction(action);
        encodingActions_.push_back(action);
    }

    terminalAction_ = settingAction(QStringLiteral(u"终端模式(&M)"), "terminalAction",
        [](KeptSettings& next, bool on) { next.console.terminal = on; });
    connect(
        panel_->consoleGroup(), &ConsoleGroup::settingsEdited, this, [this](const ConsoleSettings& console) {
            KeptSettings next = current_;
            next.console = console;
            change(next);
        });
    pane->setTerminalHook({[this](const QKeyEvent& event) { return terminalKey(event); },
        [this] { return pasteToTerminal(QClipboard::Selection); },
        [this](const QString& text) { sendTyped(pasteAction(text, terminalKeyOptions())); }});

    buildSendActions();
    SendGroup* sendGroup = panel_->sendGroup();
    connect(sendGroup, &SendGroup::settingsEdited, this, [this](const SendSettings& send) {
        KeptSettings next = current_;
        next.send = send;
        change(next);
    });
    connect(sendGroup, &SendGroup::repeatClicked, this, &MainWindow::toggleRepeat);
    connect(&repeat_, &session::RepeatSender::stopped, this, &MainWindow::repeatStopped);
    panel_->setRefresh([this] {
        refreshSendProgress();
        return repeat_.isRunning() || session_.fileProgress().active || session_.pendingSendBytes() > 0;
    });
    connect(&session_, &session::PortSession::received, panel_, &ExtensionPanel::countsChanging);
    connect(panel_->fileSendGroup(), &FileSendGroup::sendFileClicked, this, &MainWindow::chooseFileToSend);
    connect(panel_->fileSendGroup(), &FileSendGroup::cancelFileClicked, this, [this] {
        session_.cancelFileSend();
        refreshSendProgress();
    });
    connect(&session_, &session::PortSession::fileSendEnded, this, &MainWindow::fileSendEnded);
    QuickSendGroup* quick = panel_->quickSendGroup();
    quick->setSendItem([this](const text::QuickSendItem& item) { return sendQuickItem(item); });
    quick->setMessageSink([this](const QString& text, QMessageBox::Icon icon) { showMessage(text, icon); });
    quick->installShortcuts(this);

    recorder_ = new Recorder(log_, workspace_.saver, workspace_.logger, *pane, *this);
    recorder_->setGroup(panel_->recordGroup());
    recorder_->setMessageSink(
        [this](const QString& text, QMessageBox::Icon icon) { showMessage(text, icon); });
    recorder_->setPortName([this] { return controls_.portList->currentText(); });
    connect(recorder_, &Recorder::settingsEdited, this, [this](const RecordSettings& record) {
        KeptSettings next = current_;
        next.record = record;
        change(next);
    });

    pane->setMenuExtender([this](QMenu& menu) { addViewItems(menu); });
    controls_.sendEntry->setMenuExtender([this](QMenu& menu) { addSendItems(menu); });
    connect(pane, &ReceivePane::zoomChanged, this, [this](int steps) {
        if (applying_)
            return;
        KeptSettings next = current_;
        next.zoom = steps;
        change(next);
    });
}

void MainWindow::buildSendActions()
{
    // Like the view's: each item is a control of the panel by another way.
    const auto sendAction = [this](const QString& text, const char* name, auto&& set) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, set](bool on) {
            KeptSettings next = current_;
            set(next.send, on);
            change(next);
        });
        return action;
    };
    const auto exclusive = [this](std::vector<QAction*>& actions) {
        auto* group = new QActionGroup(this);
        group->setExclusive(true);
        for (QAction* action : actions)
            group->addAction(action);
    };
    for (const text::LineEnding ending : text::kLineEndings)
        lineEndingActions_.push_back(sendAction(choiceLabel(ending), "lineEndingAction",
            [ending](SendSettings& send, bool) { send.lineEnding = ending; }));
    exclusive(lineEndingActions_);
    for (const text::Checksum checksum : text::kChecksums)
        checksumActions_.push_back(
            sendAction(choiceLabel(checksum), "checksumAction", [checksum](SendSettings& send, bool) {
                if (send.checksum != checksum)
                    send.checksumOrder = text::usualOrder(checksum);
                send.checksum = checksum;
            }));
    exclusive(checksumActions_);
    for (const text::ByteOrder order : text::kByteOrders)
        checksumOrderActions_.push_back(sendAction(choiceLabel(order), "checksumOrderAction",
            [order](SendSettings& send, bool) { send.checksumOrder = order; }));
    exclusive(checksumOrderActions_);
    keepSpacesAction_ = sendAction(QStringLiteral(u"保留空格(&B)"), "keepSpacesAction",
        [](SendSettings& send, bool on) { send.keepSpaces = on; });
    escapesAction_ = sendAction(QStringLiteral(u"转义字符(&E)"), "escapesAction",
        [](SendSettings& send, bool on) { send.escapes = on; });

    repeatAction_ = new QAction(QStringLiteral(u"定时发送(&I)"), this);
    repeatAction_->setObjectName(QStringLiteral("repeatAction"));
    repeatAction_->setCheckable(true);
    repeatAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    repeatAction_->setShortcutContext(Qt::WindowShortcut);
    // The check shows the state; the state is the sender's.
    connect(repeatAction_, &QAction::triggered, this, [this] { toggleRepeat(); });
    addAction(repeatAction_);
    sendFileAction_ = new QAction(QStringLiteral(u"发送文件(&F)…"), this);
    sendFileAction_->setObjectName(QStringLiteral("sendFileAction"));
    connect(sendFileAction_, &QAction::triggered, this, &MainWindow::chooseFileToSend);
}

void MainWindow::addSendItems(QMenu& menu)
{
    QMenu* endings = menu.addMenu(QStringLiteral(u"追加换行(&L)"));
    for (QAction* action : lineEndingActions_)
        endings->addAction(action);
    QMenu* checksums = menu.addMenu(QStringLiteral(u"追加校验(&S)"));
    for (QAction* action : checksumActions_)
        checksums->addAction(action);
    checksums->addSeparator();
    for (QAction* action : checksumOrderActions_)
        checksums->addAction(action);
    menu.addAction(keepSpacesAction_);
    menu.addAction(escapesAction_);
    menu.addSeparator();
    menu.addAction(repeatAction_);
    menu.addAction(sendFileAction_);
    menu.addSeparator();
    menu.addAction(panelAction_);
}

void MainWindow::showCaptureProblem()
{
    const capture::ReceiveLog::Problem problem = log_.takeProblem();
    if (problem.error == 0)
        return;
    const QString folder = QString::fromStdString(problem.folder);
    const QString reason = wording::systemError(problem.error);
    showMessage(problem.reading
            ? QStringLiteral(u"无法从缓存文件夹 %1 读回接收的数据（%2），这部分数据暂时无法显示！")
                  .arg(folder, reason)
            : QStringLiteral(u"无法在缓存文件夹 %1 中存放接收的数据（%2），接收的数据将全部保留在内存中。")
                  .arg(folder, reason),
        QMessageBox::Warning);
}

void MainWindow::applyStartOptions(const StartOptions& start)
{
    const ClassicWindow& c = controls_;
    // Kept settings first; what the command line gives applies over them for
    // this run only, so saved_ does not see it.
    saved_ = settings_.load();
    KeptSettings next = saved_;
    overlay(start.settings, next);
    apply(next);

    if (start.baudRate)
        fill(c.baudList, baudRatesWith(*start.baudRate));
    if (start.dataBits)
        c.dataBitsList->setCurrentIndex(c.dataBitsList->findText(QString::number(*start.dataBits)));
    if (start.parity)
        c.parityList->setCurrentIndex(*start.parity);
    if (start.stopBits)
        c.stopBitsList->setCurrentIndex(*start.stopBits);
    // Through the buttons, so the log marks the mode as a click would.
    if (start.receiveHex)
        (*start.receiveHex ? c.receiveHex : c.receiveText)->setChecked(true);
    if (start.sendHex)
        (*start.sendHex ? c.sendHex : c.sendText)->setChecked(true);
    if (start.entry)
        c.sendEntry->setCurrentText(QString::fromLocal8Bit(*start.entry));

    // Once the window is up, so that what is said shows over it.
    if (!settings_.problem().isEmpty())
        QTimer::singleShot(0, this, [this] { showMessage(settings_.problem(), QMessageBox::Information); });
    if (!panel_->quickSendGroup()->problem().isEmpty())
        QTimer::singleShot(
            0, this, [this] { showMessage(panel_->quickSendGroup()->problem(), QMessageBox::Information); });
    if (start.logPath)
        QTimer::singleShot(0, this,
            [this, path = QString::fromLocal8Bit(*start.logPath), raw = start.logRaw.value_or(true)] {
                recorder_->startLog(path, raw);
            });
    if (start.open)
        QTimer::singleShot(0, this, [this, repeat = start.settings.has("--repeat")] {
            if (!session_.isOpen())
                togglePort();
            // A script's poll starts once the port is open, not before.
            if (repeat && session_.isOpen() && !repeat_.isRunning())
                toggleRepeat();
        });
}

void MainWindow::change(const KeptSettings& next)
{
    const bool additionsChanged = sendAdditions(next.send) != sendAdditions(current_.send);
    carryChanges(current_, next, saved_);
    apply(next);
    settings_.save(saved_);
    // Closed, the opening tells it.
    if (additionsChanged && session_.isOpen())
        noteSendAdditions(true);
}

void MainWindow::noteSendAdditions(bool evenNone)
{
    const QString additions = sendAdditions(current_.send);
    if (!additions.isEmpty())
        addLineNote(QStringLiteral(u"※ 发送时附加：") + additions);
    else if (evenNone)
        addLineNote(QStringLiteral(u"※ 发送时不附加任何内容"));
}

void MainWindow::apply(const KeptSettings& next)
{
    applying_ = true;
    const bool terminalWasOn = current_.console.terminal;
    current_ = next;
    ReceivePane* pane = controls_.receivePane;
    pane->setOptions(next.view);
    pane->setZoom(next.zoom);
    log_.setMemoryBudget(std::size_t(next.memoryBudgetMb) << 20);
    // The pane keeps the smallest size readable: what it took is what holds.
    current_.zoom = pane->zoom();
    // Frames are counted by the pane's gap, by the session's own when off.
    session_.setFrameGap(next.view.frameGapMs);

    panel_->showOptions(next.view, next.lastFrameGapMs);
    timestampsAction_->setChecked(next.view.timestamps);
    framesAction_->setChecked(next.view.frameGapMs > 0);
    framesAction_->setText(framesText(next.view.frameGapMs > 0 ? next.view.frameGapMs : next.lastFrameGapMs));
    showSentAction_->setChecked(next.view.showSent);
    hexCharsAction_->setChecked(next.view.hexChars);
    ansiAction_->setChecked(next.view.ansi);
    for (QAction* action : encodingActions_)
        action->setChecked(action->data().toInt() == static_cast<int>(next.view.encoding));

    recorder_->showSettings(next.record);
    panel_->lineGroup()->showSettings(next.line);
    // Switched off while a device is waited for: the wait ends with it.
    if (!next.line.reconnect && reconnect_.waiting())
        stopWaiting();
    for (const auto& [line, asserted] : {std::pair {comm::OutputLine::Dtr, next.line.dtr},
             std::pair {comm::OutputLine::Rts, next.line.rts}}) {
        if (portLine_.wanted(line) == asserted)
            continue;
        const comm::LineOutcome outcome = portLine_.setOutputLine(line, asserted);
        if (portLine_.isOpen())
            showLineRefusal(outcome);
    }

    const SendSettings& send = next.send;
    panel_->sendGroup()->showSettings(send);
    const auto check = [](const std::vector<QAction*>& actions, std::size_t on, bool enabled = true) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            actions[i]->setChecked(i == on);
            actions[i]->setEnabled(enabled);
        }
    };
    check(lineEndingActions_, static_cast<std::size_t>(send.lineEnding));
    check(checksumActions_, static_cast<std::size_t>(send.checksum));
    check(checksumOrderActions_, static_cast<std::size_t>(send.checksumOrder),
        text::checksumSize(send.checksum) > 1);
    keepSpacesAction_->setChecked(send.keepSpaces);
    escapesAction_->setChecked(send.escapes);
    const QString additions = sendAdditions(send);
    controls_.sendButton->setToolTip(
        additions.isEmpty() ? QString() : QStringLiteral(u"发送时附加：") + additions);

    panel_->consoleGroup()->showSettings(next.console);
    terminalAction_->setChecked(next.console.terminal);
    controls_.receivePane->setTerminalInput(next.console.terminal);
    if (next.console.terminal && !terminalWasOn && session_.isOpen())
        controls_.receivePane->setFocus();

    // In terminal mode Ctrl+letter is the device's: the window's own letter
    // keys take Shift, as in terminal emulators.
    for (const auto& [action, letter] :
        {std::pair {findBar_->findAction(), Qt::Key_F}, std::pair {recorder_->saveAction(), Qt::Key_S},
            std::pair {repeatAction_, Qt::Key_R}, std::pair {quitAction_, Qt::Key_Q}})
        action->setShortcut(QKeySequence(QKeyCombination(
            Qt::ControlModifier | (next.console.terminal ? Qt::ShiftModifier : Qt::NoModifier), letter)));

    panelAction_->setChecked(next.panelShown);
    panel_->setVisible(next.panelShown);
    fitWindow();
    applying_ = false;
}

void MainWindow::addViewItems(QMenu& menu)
{
    menu.addAction(findBar_->findAction());
    menu.addSeparator();
    menu.addAction(timestampsAction_);
    menu.addAction(framesAction_);
    menu.addAction(showSentAction_);
    menu.addAction(hexCharsAction_);
    menu.addAction(ansiAction_);
    QMenu* encodings = menu.addMenu(QStringLiteral(u"文本编码(&E)"));
    for (QAction* action : encodingActions_)
        encodings->addAction(action);
    menu.addSeparator();
    menu.addAction(terminalAction_);
    menu.addSeparator();
    menu.addAction(recorder_->saveAction());
    menu.addAction(recorder_->logAction());
    menu.addSeparator();
    menu.addAction(panelAction_);
}

void MainWindow::addPortItems(QMenu& menu)
{
    // A device the list does not find: a pseudo-terminal, a socat link.
    menu.addAction(addDeviceAction_);
    menu.addSeparator();
    menu.addAction(panelAction_);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Events the controls leave reach the window too: only the bare surface
    // and the group frames count as the background. A closed port's pane is
    // disabled and has no menu of its own; it still offers the window's.
    QWidget* under = childAt(event->pos());
    QMenu menu(this);
    if (under != nullptr && (under == controls_.receivePane || controls_.receivePane->isAncestorOf(under)))
        addViewItems(menu);
    else if (under != nullptr && (under == controls_.sendEntry || controls_.sendEntry->isAncestorOf(under)))
        addSendItems(menu);
    else if (under != nullptr && under == controls_.portList->parentWidget())
        addPortItems(menu);
    else if (under == nullptr || qobject_cast<QGroupBox*>(under) != nullptr || under == panel_)
        menu.addAction(panelAction_);
    else {
        event->ignore();
        return;
    }
    menu.exec(event->globalPos());
}

} // namespace comdebug::ui

namespace comdebug::ui {

bool MainWindow::terminalKey(const QKeyEvent& event)
{
    if (!current_.console.terminal)
        return false;
    ReceivePane* pane = controls_.receivePane;
    const KeyAction action = keyAction(event, terminalKeyOptions());
    if (action.kind == KeyAction::Kind::NotTerminal)
        return false;
    // Asked as a shortcut: the key is claimed, and comes back as a press.
    if (event.type() != QEvent::KeyPress)
        return true;
    switch (action.kind) {
    case KeyAction::Kind::Copy:
        pane->copy();
        break;
    case KeyAction::Kind::Paste:
        pasteToTerminal(QClipboard::Clipboard);
        break;
    case KeyAction::Kind::NotTerminal:
    case KeyAction::Kind::Send:
    case KeyAction::Kind::Unrepresentable:
        sendTyped(action);
        break;
    }
    return true;
}

TerminalKeyOptions MainWindow::terminalKeyOptions() const
{
    return {current_.view.encoding, current_.console.enter, current_.console.backspace};
}

bool MainWindow::pasteToTerminal(int clipboardMode)
{
    if (!current_.console.terminal)
        return false;
    const QString text = QGuiApplication::clipboard()->text(static_cast<QClipboard::Mode>(clipboardMode));
    if (!text.isEmpty())
        sendTyped(pasteAction(text, terminalKeyOptions()));
    return true;
}

void MainWindow::sendTyped(const KeyAction& action)
{
    if (!session_.isOpen()) {
        if (!std::exchange(toldPortClosed_, true))
            showMessage(kOpenPortFirst, QMessageBox::Information);
        return;
    }
    if (action.kind == KeyAction::Kind::Unrepresentable) {
        showMessage(
            wording::unrepresentable(action.character, current_.view.encoding), QMessageBox::Information);
        return;
    }
    if (action.kind != KeyAction::Kind::Send || action.bytes.empty())
        return;
    // Not shown as a send: the device's echo shows what was typed.
    const session::PortSession::SendOutcome outcome = session_.sendTyped(action.bytes);
    panel_->countsChanging();
    // A hang-up is told once, when the session reports the port lost.
    if (outcome.status == comm::WriteStatus::Failed)
        showSendFailed(outcome.error);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // What no control took while the port is closed: in terminal mode it was
    // meant for the device.
    if (current_.console.terminal && !session_.isOpen()) {
        const KeyAction action = keyAction(*event, {});
        if (action.kind == KeyAction::Kind::Send || action.kind == KeyAction::Kind::Paste) {
            sendTyped(action);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::fitWindow()
{
    const QSize classic(pixels(kClassicWidth), pixels(kClassicHeight));
    const int panelWidth = current_.panelShown ? panel_->width() : 0;
    const ConsoleSettings& console = current_.console;
    const QSize before = size();
    if (!console.resizable) {
        if (isMaximized())
            showNormal();
        setFixedSize(classic.width() + panelWidth, classic.height());
    } else {
        // Taken first: a larger minimum resizes the window at once, and where
        // that is reported at once the kept size would be the minimum's.
        const QSize kept(std::max(console.width, classic.width()) + panelWidth,
            std::max(console.height, classic.height()));
        setMinimumSize(classic.width() + panelWidth, classic.height());
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (!isMaximized())
            resize(kept);
    }
    // On the QWindow, as the top flag is: in place, without re-creating it.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowMaximizeButtonHint, console.resizable);
    // Grown (the panel shown): moved back within the screen, as little as
    // needed; a window the user moved partly off it otherwise stays there.
    if (isVisible() && !isMaximized() && !isFullScreen()
        && (width() > before.width() || height() > before.height()))
        if (const QScreen* on = screen())
            move(keepOnScreen(frameGeometry(), on->availableGeometry()).topLeft());
    placeWindowParts();
}

void MainWindow::placeWindowParts()
{
    const int panelWidth = current_.panelShown ? panel_->width() : 0;
    const QSize classicPart(width() - panelWidth, height());
    placeClassicWindow(
        controls_, classicPart - QSize(pixels(kClassicWidth), pixels(kClassicHeight)).expandedTo({0, 0}));
    panel_->setFixedHeight(height());
    panel_->move(classicPart.width(), 0);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (panel_ == nullptr)
        return;
    placeWindowParts();
    // The size the user gave is what the next start restores; a maximized
    // window keeps the size it will return to. Written with the settings.
    ConsoleSettings& console = current_.console;
    if (console.resizable && !isMaximized() && !isFullScreen()) {
        const int panelWidth = current_.panelShown ? panel_->width() : 0;
        console.width = saved_.console.width = width() - panelWidth;
        console.height = saved_.console.height = height();
    }
}

} // namespace comdebug::ui
