#include "frmMain.h"

#include "CommRevProc.h"
#include "PortComboBox.h"
#include "PortDiscovery.h"
#include "ReceivePane.h"
#include "SendEncoding.h"
#include "mdlComm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace comdebug::ui {
namespace {

// Captions that are also the port state.
const QString kOpenCaption = QStringLiteral(u"打开串行口"); // offers to open: the port is closed
const QString kCloseCaption = QStringLiteral(u"关闭串行口");
const QString kTopCaption = QStringLiteral(u"窗口置顶");
const QString kTopOnCaption = QStringLiteral(u"√窗口置顶　");

// The maker's addresses behind the two link labels.
const QString kWebAddress = QStringLiteral("https://www.kestrune.example/");
const QString kMailAddress = QStringLiteral("support@kestrune.example");
const QString kMailSubject = QStringLiteral(u"Kestrune客户信息");

// The grey of the receive pane and the send entry while the port is closed.
const QColor kClosedBackground(224, 224, 224);

// Layout is given in twips; 15 twips make a pixel at 96 dpi, and Qt scales
// pixels for other densities.
int Px(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

QRect TwipRect(int left, int top, int width, int height)
{
    return {Px(left), Px(top), Px(width), Px(height)};
}

QFont InterfaceFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("sans-serif")});
    font.setPointSize(9);
    return font;
}

// The two text fields: monospaced with Chinese glyphs.
QFont TextFieldFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(12);
    return font;
}

template <class Widget> Widget* Place(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// A label that is sized to its text, placed at its top-left corner.
QLabel* AutoSizeLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(Px(left), Px(top));
    label->adjustSize();
    return label;
}

QComboBox* DropDownList(QWidget* parent, const char* name, int top)
{
    auto* list = Place(new QComboBox(parent), name, TwipRect(960, top, 1215, 300));
    list->setEditable(false);
    return list;
}

// The two options of a mode group, HEX (index 0, selected) above ASCII.
std::array<QRadioButton*, 2> ModeOptions(QGroupBox* frame, const char* name, int hexWidth, int asciiWidth)
{
    auto* hex = new QRadioButton(QStringLiteral(u"按 HEX 方式显示"), frame);
    auto* ascii = new QRadioButton(QStringLiteral(u"按 ASCII 方式显示"), frame);
    Place(hex, (std::string(name) + "(0)").c_str(), TwipRect(300, 300, hexWidth, 195));
    Place(ascii, (std::string(name) + "(1)").c_str(), TwipRect(300, 540, asciiWidth, 195));
    hex->setChecked(true);
    return {hex, ascii};
}

void SetBase(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, color);
    widget->setPalette(palette);
}

std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString FromView(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void SetUnderline(QLabel* label, bool on)
{
    QFont font = label->font();
    if (font.underline() == on)
        return;
    font.setUnderline(on);
    label->setFont(font);
}

// Entries this long make the line edit slow to lay out and paint; the
// window treats them with care.
constexpr qsizetype kLongEntry = 64 * 1024;

// The history list shows the head of each entry: measuring and painting a
// pasted megabyte per item froze the window for seconds on every drop-down.
// The items themselves keep the whole text.
class HistoryItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        constexpr qsizetype kShown = 200;
        if (option->text.size() > kShown)
            option->text = option->text.left(kShown) + QChar(0x2026);
    }
};

} // namespace

frmMain::frmMain(QStringList extraDevices, QWidget* parent)
    : QWidget(parent)
    , extraDevices_(std::move(extraDevices))
    , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , windowState_([this] {
        // Worker thread: only a poke; the window takes the text itself. An
        // eventfd rather than a posted event: nothing allocated on one thread
        // is handed to the other, and the hand-over is one the thread
        // sanitizer can see.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    })
{
    if (wakeFd_ < 0)
        qFatal("comdebug: cannot create an eventfd: %s", std::strerror(errno));
    wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
        ScheduleTake();
    });
    takeTimer_ = new QTimer(this);
    takeTimer_->setSingleShot(true);
    connect(takeTimer_, &QTimer::timeout, this, &frmMain::TakeReceived);

    sendQueue_ = std::make_unique<mdlUtils::SendQueue>(
        mdlComm::Channel(), [this](comm::WriteStatus status, int error) {
            // Writer thread. A hang-up is the receive worker's to report.
            if (status == comm::WriteStatus::Failed)
                windowState_.PostSendFailed(windowState_.Session(), error);
        });

    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral(u"串口调试程序 V1.2 for Win9X/Me/NT/2000/XP/2003（Kestrune客户专用版）"));
    setWindowIcon(QIcon(QStringLiteral(":/comdebug.svg")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(InterfaceFont());
    setFixedSize(Px(9795), Px(6135));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateControls();
    ShowPortClosed();
    Form_Load();
}

frmMain::~frmMain()
{
    Form_Unload();
    // Both threads may still poke wakeFd_ until they are joined.
    sendQueue_.reset();
    thrCommRev_.reset();
    delete wakeNotifier_;
    ::close(wakeFd_);
    // The pane reads the log that windowState_ holds: it goes before it,
    // not with the other children after every member is gone.
    delete txtRev;
}

void frmMain::CreateControls()
{
    Frame1
        = Place(new QGroupBox(QStringLiteral(u"串行口设置"), this), "Frame1", TwipRect(180, 180, 2475, 2955));
    const char16_t* settingNames[] = {u"串行口", u"波特率", u"数据位", u"校验位", u"停止位"};
    const char* labelNames[] = {"Label1(0)", "Label1(1)", "Label1(2)", "Label1(3)", "Label1(4)"};
    for (int i = 0; i < 5; ++i)
        Label1[static_cast<std::size_t>(i)]
            = AutoSizeLabel(Frame1, labelNames[i], QString::fromUtf16(settingNames[i]), 300, 360 + 420 * i);
    cmbPorts = Place(new PortComboBox(Frame1), "cmbPorts", TwipRect(960, 300, 1215, 300));
    cmbBaud = DropDownList(Frame1, "cmbBaud", 720);
    cmbDataBit = DropDownList(Frame1, "cmbDataBit", 1140);
    cmbParity = DropDownList(Frame1, "cmbParity", 1560);
    cmbStopBit = DropDownList(Frame1, "cmbStopBit", 1980);
    cmdPorts = Place(new QPushButton(kOpenCaption, Frame1), "cmdPorts", TwipRect(300, 2400, 1875, 375));

    Frame2
        = Place(new QGroupBox(QStringLiteral(u"数据接收"), this), "Frame2", TwipRect(2880, 180, 6735, 3435));
    txtRev = Place(new ReceivePane(windowState_.Log(), {.column = mdlUtils::bytColumn}, Frame2), "txtRev",
        TwipRect(240, 360, 6255, 2775));
    txtRev->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtRev->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtRev->setFont(TextFieldFont());
    txtRev->SetMessageSink([this](const QString& text) { ShowMessage(text, QMessageBox::Warning); });

    Frame4 = Place(
        new QGroupBox(QStringLiteral(u"接收数据显示方式"), this), "Frame4", TwipRect(180, 3360, 2475, 855));
    optRevDisp = ModeOptions(Frame4, "optRevDisp", 1935, 1935);

    Frame3
        = Place(new QGroupBox(QStringLiteral(u"数据发送"), this), "Frame3", TwipRect(2880, 3840, 6735, 795));
    cmbSendData = Place(new QComboBox(Frame3), "cmbSendData", TwipRect(240, 300, 4815, 360));
    cmbSendData->setEditable(true);
    cmbSendData->setInsertPolicy(QComboBox::NoInsert); // the send command keeps the history
    // What is typed is what is sent: no completion from the history, and no
    // cut at the line edit's default 32767 characters (pasted dumps are long).
    cmbSendData->setCompleter(nullptr);
    cmbSendData->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // Keys reach the combo box, which hands them to its line edit directly.
    cmbSendData->installEventFilter(this);
    cmbSendData->setItemDelegate(new HistoryItemDelegate(cmbSendData));
    // Never shown in an editable box; it only stops the first history item
    // from being selected, which would set the entry's text anew (a full
    // layout of a pasted dump) for nothing.
    cmbSendData->setPlaceholderText(QStringLiteral(" "));
    // Each blink repaints the whole line: with a pasted dump that is a
    // stall every half second, so the caret stops blinking while it is there.
    connect(cmbSendData->lineEdit(), &QLineEdit::textChanged, this, [](const QString& text) {
        static const int blink = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(text.size() > kLongEntry ? 0 : blink);
    });
    cmbSendData->setFont(TextFieldFont());
    cmdSend = Place(
        new QPushButton(QStringLiteral(u"发　送"), Frame3), "cmdSend", TwipRect(5280, 240, 1215, 435));

    Frame5 = Place(
        new QGroupBox(QStringLiteral(u"发送数据输入方式"), this), "Frame5", TwipRect(180, 4440, 2475, 855));
    optSendDisp = ModeOptions(Frame5, "optSendDisp", 1815, 1995);

    cmdClear = Place(
        new QPushButton(QStringLiteral(u"清空显示"), this), "cmdClear", TwipRect(2880, 4860, 1455, 435));
    cmdFormTop = Place(new QPushButton(kTopCaption, this), "cmdFormTop", TwipRect(4640, 4860, 1455, 435));
    cmdHelp = Place(
        new QPushButton(QStringLiteral(u"使用帮助"), this), "cmdHelp", TwipRect(6400, 4860, 1455, 435));
    cmdClose = Place(
        new QPushButton(QStringLiteral(u"退出程序"), this), "cmdClose", TwipRect(8160, 4860, 1455, 435));

    Label2[0] = AutoSizeLabel(
        this, "Label2(0)", QStringLiteral(u"Kestrune 电子　　　程序设计：Kestrune 软件组"), 240, 5520);
    Label2[2]
        = AutoSizeLabel(this, "Label2(2)", QStringLiteral(u"地址：示例市示例区示例路 1 号"), 4560, 5520);
    Label2[3] = AutoSizeLabel(this, "Label2(3)", QStringLiteral("https://www.kestrune.example/"), 240, 5820);
    Label2[4]
        = AutoSizeLabel(this, "Label2(4)", QStringLiteral("Email:support@kestrune.example"), 2340, 5820);
    Label2[1] = AutoSizeLabel(
        this, "Label2(1)", QStringLiteral(u"电话：000-0000 0000　　　传真：000-0000 0001"), 4560, 5820);
    FitFooter();
    const auto colour = [](QLabel* label, const QColor& color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    };
    colour(Label2[0], Qt::red);
    colour(Label2[3], Qt::blue);
    colour(Label2[4], Qt::blue);
    Label2[3]->setCursor(Qt::PointingHandCursor);
    Label2[4]->setCursor(Qt::PointingHandCursor);
    Label2[3]->setToolTip(QStringLiteral(u"好工具，让调试更轻松"));
    Label2[4]->setToolTip(QStringLiteral(u"欢迎来信！"));
    for (QLabel* label : Label2)
        label->installEventFilter(this);
    // Moves without a button pressed reach only widgets that track them.
    Label2[3]->setMouseTracking(true);
    Label2[4]->setMouseTracking(true);
    setMouseTracking(true);

    connect(cmdPorts, &QPushButton::clicked, this, &frmMain::cmdPorts_Click);
    connect(cmdFormTop, &QPushButton::clicked, this, &frmMain::cmdFormTop_Click);
    connect(cmdSend, &QPushButton::clicked, this, &frmMain::cmdSend_Click);
    connect(cmdClear, &QPushButton::clicked, this, &frmMain::cmdClear_Click);
    connect(cmdHelp, &QPushButton::clicked, this, &frmMain::cmdHelp_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMain::cmdClose_Click);
    for (int index = 0; index < 2; ++index) {
        const auto i = static_cast<std::size_t>(index);
        connect(optRevDisp[i], &QRadioButton::toggled, this, [this, index](bool selected) {
            windowState_.SetHexMode(optRevDisp[0]->isChecked());
            if (selected)
                optRevDisp_Click(index);
        });
        connect(optSendDisp[i], &QRadioButton::toggled, this, [this, index](bool selected) {
            if (selected)
                optSendDisp_Click(index);
        });
    }
    connect(cmbPorts, &PortComboBox::aboutToDropDown, this, [this] {
        if (cmdPorts->text() == kOpenCaption)
            FillPorts();
    });
}

void frmMain::FitFooter()
{
    // The footer's places are fixed and the mail link's text is long: the
    // footer takes the largest size (at most the interface's) at which no
    // label runs into the next one on its line, whatever font the machine has.
    const std::pair<QLabel*, QLabel*> neighbours[]
        = {{Label2[0], Label2[2]}, {Label2[3], Label2[4]}, {Label2[4], Label2[1]}};
    QFont font = Label2[0]->font();
    for (double size = font.pointSizeF(); size >= 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        bool fits = true;
        for (const auto& [label, next] : neighbours)
            fits = fits && label->x() + metrics.horizontalAdvance(label->text()) + Px(60) <= next->x();
        if (fits)
            break;
    }
    for (QLabel* label : Label2) {
        label->setFont(font);
        label->adjustSize();
    }
}

void frmMain::Form_Load()
{
    FillPorts();
    FillBaud();
    FillDataBit();
    FillParity();
    FillStopBit();
    cmdFormTop_Click();
}

void frmMain::FillPorts()
{
    // A refresh keeps the user's pick when it is still there.
    const QString picked = cmbPorts->count() > 0 ? cmbPorts->currentText() : QString();
    QStringList ports;
    for (int n = 1; n <= 6; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    for (const std::string& device : comm::FindSerialDevices())
        ports << QString::fromStdString(device);
    for (const QString& device : extraDevices_) {
        if (!ports.contains(device, Qt::CaseInsensitive))
            ports << device;
    }
    cmbPorts->clear();
    cmbPorts->addItems(ports);

    int index = picked.isEmpty() ? -1 : static_cast<int>(ports.indexOf(picked));
    if (index < 0 && !extraDevices_.isEmpty()) {
        index = static_cast<int>(ports.indexOf(extraDevices_.front()));
        for (int i = 0; index < 0 && i < ports.size(); ++i) // COM3 given as com3
            if (ports[i].compare(extraDevices_.front(), Qt::CaseInsensitive) == 0)
                index = i;
    }
    cmbPorts->setCurrentIndex(std::max(index, 0));
}

void frmMain::FillBaud()
{
    cmbBaud->clear();
    for (const char* rate : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
             "56000", "57600", "115200", "128000", "256000"})
        cmbBaud->addItem(QString::fromLatin1(rate));
    cmbBaud->setCurrentIndex(6);
}

void frmMain::FillDataBit()
{
    cmbDataBit->clear();
    cmbDataBit->addItems(
        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    cmbDataBit->setCurrentIndex(3);
}

void frmMain::FillParity()
{
    cmbParity->clear();
    cmbParity->addItems({QStringLiteral(u"无校验"), QStringLiteral(u"奇校验"), QStringLiteral(u"偶校验"),
        QStringLiteral(u"标志校验"), QStringLiteral(u"空格校验")});
    cmbParity->setCurrentIndex(0);
}

void frmMain::FillStopBit()
{
    cmbStopBit->clear();
    cmbStopBit->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    cmbStopBit->setCurrentIndex(0);
}

void frmMain::cmdFormTop_Click()
{
    // Set on the QWindow, the flag toggles the state in place; on the widget
    // it would hide and re-create the window.
    const bool on = cmdFormTop->text() == kTopCaption;
    winId(); // the QWindow exists from here on, shown or not
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    cmdFormTop->setText(on ? kTopOnCaption : kTopCaption);
}

void frmMain::cmdPorts_Click()
{
    const auto dataBits = static_cast<std::uint8_t>(cmbDataBit->currentText().toInt());
    if (cmdPorts->text() != kOpenCaption) {
        ShowPortClosed();
        StopWorker();
        return;
    }

    const QString name = cmbPorts->currentText();
    const auto baudRate = static_cast<std::int32_t>(std::lround(cmbBaud->currentText().toDouble()));
    const auto parity = static_cast<std::uint8_t>(cmbParity->currentIndex());
    const auto stopBits = static_cast<std::uint8_t>(cmbStopBit->currentIndex());
    if (!mdlComm::OpenPort(name.toStdString(), baudRate, dataBits, parity, stopBits)) {
        ShowPortClosed();
        ShowMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 打开失败！\n")
                + QString::fromStdString(mdlComm::LastOpenError().reason),
            QMessageBox::Critical);
        return;
    }
    ShowPortOpen();
    StartWorker();

    // The port stays open with what the device kept; the user should know.
    const std::string notTaken = comm::DescribeNotTaken(mdlComm::Settings());
    if (!notTaken.empty())
        ShowMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 未接受所选设置：\n")
                + QString::fromStdString(notTaken),
            QMessageBox::Information);
}

void frmMain::ShowPortClosed()
{
    sendQueue_->Abandon();
    mdlComm::ClosePort();
    SetEntryBackground(kClosedBackground);
    SetPortCaption(kOpenCaption);
}

void frmMain::ShowPortOpen()
{
    ++session_;
    windowState_.SetSession(session_);
    SetEntryBackground(QApplication::palette().color(QPalette::Active, QPalette::Base));
    SetPortCaption(kCloseCaption);
}

void frmMain::SetPortCaption(const QString& caption)
{
    // The caption is the port state: the mirror and the controls follow it.
    const bool open = caption == kCloseCaption;
    cmdPorts->setText(caption);
    windowState_.SetPortOpen(open);
    for (QComboBox* list : {static_cast<QComboBox*>(cmbPorts), cmbBaud, cmbDataBit, cmbParity, cmbStopBit})
        list->setEnabled(!open);
    txtRev->setEnabled(open);
    cmbSendData->setEnabled(open);
    cmdSend->setEnabled(open);
}

void frmMain::SetEntryBackground(const QColor& color)
{
    SetBase(txtRev, color);
    SetBase(cmbSendData, color);
    if (QLineEdit* edit = cmbSendData->lineEdit())
        SetBase(edit, color);
}

mdlUtils::clsThreads& frmMain::thrCommRev()
{
    if (!thrCommRev_) {
        thrCommRev_ = std::make_unique<mdlUtils::clsThreads>(
            [this](std::u16string_view message) { ShowMessage(FromView(message), QMessageBox::Critical); });
    }
    return *thrCommRev_;
}

void frmMain::StartWorker()
{
    const std::uint64_t session = session_;
    thrCommRev().Initialize([this, session](mdlUtils::WorkerControl& control) {
        mdlUtils::CommRevProc(control, windowState_, session);
    });
    thrCommRev().Enabled(true);
}

void frmMain::StopWorker()
{
    thrCommRev_.reset();
    thrCommRev().Enabled(false);
}

bool frmMain::HasWorker() const
{
    return thrCommRev_ && thrCommRev_->HasThread();
}

void frmMain::ScheduleTake()
{
    // At most once a frame: a flood then costs the window one take and one
    // paint per frame, however many reads it is made of.
    constexpr qint64 kFrameMs = 16;
    if (takeTimer_->isActive())
        return;
    const qint64 since = sinceTake_.isValid() ? sinceTake_.elapsed() : kFrameMs;
    takeTimer_->start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void frmMain::TakeReceived()
{
    sinceTake_.restart();
    AcceptBatch(windowState_.Take());
    const bool caughtUp = txtRev->Refresh();
    mdlUtils::bytColumn = txtRev->View().State().column;
    if (caughtUp)
        ActOnReports();
    else
        ScheduleTake();
}

void frmMain::AcceptBatch(const mdlUtils::WindowState::Batch& batch)
{
    if (batch.portLost) {
        lostPending_ = true;
        lostSession_ = batch.lostSession;
    }
    if (batch.sendError != 0) {
        sendErrorPending_ = batch.sendError;
        sendErrorSession_ = batch.sendErrorSession;
    }
}

void frmMain::ActOnReports()
{
    const bool open = cmdPorts->text() == kCloseCaption;
    if (std::exchange(lostPending_, false) && lostSession_ == session_ && open)
        PortLost();
    else if (const int error = std::exchange(sendErrorPending_, 0);
             error != 0 && sendErrorSession_ == session_ && open)
        SendFailed(error);
}

void frmMain::PortLost()
{
    const QString name = cmbPorts->currentText();
    ShowPortClosed();
    StopWorker();
    ShowMessage(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 已断开！"), QMessageBox::Critical);
}

void frmMain::ShowMessage(const QString& text, QMessageBox::Icon icon)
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

void frmMain::cmdSend_Click()
{
    const QString text = cmbSendData->currentText();
    if (text.isEmpty()) {
        ShowMessage(QStringLiteral(u"请输入发送的数据！"), QMessageBox::Information);
        cmbSendData->setFocus();
        return;
    }
    StopWorker();
    // Messages wait until reception runs again: a box left open must not
    // hold back what the device sends meanwhile.
    std::u16string refusal;
    int writeError = 0;
    mdlUtils::EncodeAndSend(
        View(text), optSendDisp[0]->isChecked(),
        [&refusal](std::u16string_view message) { refusal = message; },
        [this, &writeError](std::vector<std::uint8_t> bytes) {
            const mdlUtils::SendQueue::Outcome outcome = sendQueue_->Send(std::move(bytes));
            if (outcome.status == comm::WriteStatus::Failed)
                writeError = outcome.error;
            // A hang-up is reported by the receive worker.
            return outcome.status == comm::WriteStatus::Ok ? mdlUtils::SendResult::Sent
                                                           : mdlUtils::SendResult::WriteFailed;
        });
    cmbSendData->addItem(text);
    cmbSendData->setFocus();
    StartWorker();
    if (!refusal.empty())
        ShowMessage(FromView(refusal), QMessageBox::Information);
    if (writeError != 0)
        SendFailed(writeError);
}

void frmMain::cmbSendData_KeyPress(int KeyAscii)
{
    if (!cmbSendData->currentText().isEmpty() && KeyAscii == 13)
        cmdSend_Click();
}

void frmMain::SendFailed(int error)
{
    ShowMessage(QStringLiteral(u"端口 ") + cmbPorts->currentText() + QStringLiteral(u" 发送失败！\n")
            + QStringLiteral(u"系统报告：") + QString::fromLocal8Bit(std::strerror(error)),
        QMessageBox::Critical);
}

void frmMain::cmdClear_Click()
{
    // Bytes that came before the press go with the rest of the pane; a
    // hang-up that came with them is still acted on.
    txtRev->clear();
    cmbSendData->clear();
    cmbSendData->clearEditText();
    TakeReceived();
}

void frmMain::cmdHelp_Click()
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
    ShowMessage(text.join(QStringLiteral("\r\n")), QMessageBox::Information);
}

void frmMain::optRevDisp_Click(int /*Index*/)
{
    // A mark in the log, so the break lands after every byte received
    // before the change.
    windowState_.PostBreak();
}

void frmMain::optSendDisp_Click(int Index)
{
    optRevDisp_Click(Index);
}

void frmMain::Label2_Click(int Index)
{
    if (Index == 3)
        QDesktopServices::openUrl(QUrl(Label2[3]->text()));
    else if (Index == 4)
        QDesktopServices::openUrl(
            QUrl(QStringLiteral("mailto:") + kMailAddress + QStringLiteral("?subject=") + kMailSubject));
}

void frmMain::Label2_MouseMove(int Index)
{
    if (Index == 3 || Index == 4)
        SetUnderline(Label2[static_cast<std::size_t>(Index)], true);
}

void frmMain::Form_MouseMove()
{
    SetUnderline(Label2[3], false);
    SetUnderline(Label2[4], false);
}

void frmMain::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over a control that ignores them arrive here too; only the bare
    // window surface counts.
    if (childAt(event->position().toPoint()) == nullptr)
        Form_MouseMove();
    QWidget::mouseMoveEvent(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cmbSendData && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (!typed.isEmpty())
            cmbSendData_KeyPress(typed.front().unicode());
        return false; // the entry still gets the key
    }
    for (std::size_t i = 0; i < Label2.size(); ++i) {
        if (watched != Label2[i])
            continue;
        const int index = static_cast<int>(i);
        if (event->type() == QEvent::MouseMove) {
            Label2_MouseMove(index);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && Label2[i]->rect().contains(mouse->position().toPoint()))
                Label2_Click(index);
        }
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::cmdClose_Click()
{
    StopWorker();
    close();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void frmMain::Form_Unload()
{
    // However the window goes, the port is released and no worker outlives
    // it; what earlier sends left for the line is given up.
    sendQueue_->Abandon();
    mdlComm::ClosePort();
    windowState_.SetPortOpen(false);
    StopWorker();
}

} // namespace comdebug::ui
