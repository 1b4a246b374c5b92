#include "MainWindow.h"

#include "ExtensionPanel.h"
#include "FindBar.h"
#include "LinkLabel.h"
#include "PortComboBox.h"
#include "PortController.h"
#include "PortListController.h"
#include "QuickSendGroup.h"
#include "ReceivePane.h"
#include "RecordGroup.h"
#include "Recorder.h"
#include "SendController.h"
#include "SendEntry.h"
#include "TerminalController.h"
#include "TerminalView.h"
#include "WindowActions.h"
#include "WindowGeometry.h"
#include "Wording.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace comdebug::ui {
namespace {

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

} // namespace

MainWindow::MainWindow(Workspace& workspace, const QStringList& extraDevices, QWidget* parent)
    : MainWindow(workspace, startWith(extraDevices), parent)
{
}

MainWindow::MainWindow(Workspace& workspace, const StartOptions& start, QWidget* parent)
    : QWidget(parent)
    , workspace_(workspace)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(wording::windowTitle());
    setWindowIcon(QIcon(QStringLiteral(":/comdebug.svg")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(interfaceFont());
    setFixedSize(pixels(kClassicWidth), pixels(kClassicHeight));
    // Moves over the bare surface take the links' underline away.
    setMouseTracking(true);

    controls_ = buildClassicWindow(this, workspace_.log);
    const ClassicWindow& c = controls_;
    c.receivePane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.receivePane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.receivePane->setMessageSink([this](const QString& text) { showMessage(text, QMessageBox::Warning); });
    chooseTextFieldFont();

    connect(c.topButton, &QPushButton::clicked, this, &MainWindow::toggleStayOnTop);
    connect(c.clearButton, &QPushButton::clicked, this, &MainWindow::clearPane);
    connect(c.helpButton, &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(c.exitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(c.webLink, &LinkLabel::clicked, this, &MainWindow::openLink);
    connect(c.mailLink, &LinkLabel::clicked, this, &MainWindow::openMail);
    connect(c.receiveHex, &QRadioButton::toggled, this, [this](bool hex) {
        // The mode holds from the point of the change, as its break does.
        workspace_.log.addMark(
            hex ? capture::ReceiveLog::Mark::HexMode : capture::ReceiveLog::Mark::TextMode);
        markModeChange();
    });
    connect(c.sendHex, &QRadioButton::toggled, this, &MainWindow::markModeChange);
    connect(&workspace_.session, &session::PortSession::received, c.receivePane, &ReceivePane::refresh);
    connect(&workspace_.session, &session::PortSession::received, this, &MainWindow::showCaptureProblem);

    fill(c.baudList, baudRates());
    fill(c.dataBitsList, dataBits());
    fill(c.parityList, parities());
    fill(c.stopBitsList, stopBits());
    // The window starts on top of the others.
    toggleStayOnTop();

    buildPanel();
    buildControllers(start);
    applyStartOptions(start);
    // Centred as it first shows, the panel included when it is kept shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::buildPanel()
{
    ReceivePane* pane = controls_.receivePane;
    panel_ = new ExtensionPanel(this);
    // Beside the classic part, as high as it; the classic part never moves.
    panel_->setFixedSize(panel_->sizeHint().width(), pixels(kClassicHeight));
    panel_->move(pixels(kClassicWidth), 0);
    panel_->hide();
    session::PortSession& session = workspace_.session;
    panel_->setCountsSource([&session] { return session.counters(); });
    connect(&session, &session::PortSession::received, panel_, &ExtensionPanel::countsChanging);
    connect(panel_, &ExtensionPanel::resetCountersRequested, this, [this] {
        workspace_.session.resetCounters();
        workspace_.portLine.resetErrors();
    });
    connect(panel_, &ExtensionPanel::optionsEdited, this,
        [this](const capture::ViewOptions& options, int lastFrameGapMs) {
            settings_.edit([&](KeptSettings& next) {
                next.view = options;
                next.lastFrameGapMs = lastFrameGapMs;
            });
        });
    connect(pane, &ReceivePane::zoomChanged, this, [this](int steps) {
        if (!settings_.applying())
            settings_.edit([steps](KeptSettings& next) { next.zoom = steps; });
    });

    findBar_ = new FindBar(*pane, workspace_.log);
    findBar_->setHexMode([this] { return controls_.receiveHex->isChecked(); });
    addActions(findBar_->keyActions());

    recorder_ = new Recorder(workspace_.log, workspace_.saver, workspace_.logger, *pane, *this);
    recorder_->setGroup(panel_->recordGroup());
    recorder_->setMessageSink(
        [this](const QString& text, QMessageBox::Icon icon) { showMessage(text, icon); });
    recorder_->setPortName([this] { return controls_.portList->currentText(); });
    connect(recorder_, &Recorder::settingsEdited, this, [this](const RecordSettings& record) {
        settings_.edit([&](KeptSettings& next) { next.record = record; });
    });
}

void MainWindow::buildControllers(const StartOptions& start)
{
    // The window's own view of a change first: the controllers' follow.
    connect(&settings_, &AppliedSettings::applied, this, &MainWindow::applyView);
    actions_ = new WindowActions(*this, settings_,
        {{"findAction", findBar_->findAction()}, {"saveAction", recorder_->saveAction()},
            {"logAction", recorder_->logAction()}});
    connect(actions_->action("quitAction"), &QAction::triggered, this, &QWidget::close);
    connect(actions_->action("helpAction"), &QAction::triggered, this, &MainWindow::showHelp);
    controls_.receivePane->setMenuExtender([this](QMenu& menu) { actions_->fill(menu, kViewMenu); });
    controls_.sendEntry->setMenuExtender([this](QMenu& menu) { actions_->fill(menu, kSendMenu); });
    PortComboBox* ports = controls_.portList;
    ports->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ports, &QWidget::customContextMenuRequested, this, [this, ports](const QPoint& at) {
        QMenu menu(this);
        actions_->fill(menu, kPortMenu);
        menu.exec(ports->mapToGlobal(at));
    });

    const WindowParts parts {workspace_, controls_, *panel_, settings_,
        [this](const QString& text, QMessageBox::Icon icon) { showMessage(text, icon); }, *this};
    portList_ = new PortListController(parts, devicesOf(start));
    connect(actions_->action("addDeviceAction"), &QAction::triggered, portList_,
        &PortListController::chooseDeviceToAdd);
    send_ = new SendController(parts, *actions_);
    terminal_ = new TerminalController(parts, *actions_);
    findBar_->setScreenFind({[this] { return settings_.current().console.terminal; },
        [this](const QString& query, bool forward, bool foldCase, bool again) {
            return terminal_->view().find(query, forward, foldCase, again);
        },
        [this] { terminal_->view().setFocus(); }});
    recorder_->setTerminalSize([this]() -> std::optional<QSize> {
        if (!settings_.current().console.terminal)
            return std::nullopt;
        const terminal::Screen& screen = terminal_->view().screen();
        return QSize(screen.columns(), screen.rows());
    });
    port_ = new PortController(parts, *portList_);
    connect(port_, &PortController::opened, send_, &SendController::portOpened);
    connect(port_, &PortController::releasing, send_, &SendController::portReleasing);
    connect(port_, &PortController::released, send_, &SendController::portReleased);
    connect(port_, &PortController::shown, terminal_, &TerminalController::portShown);
}

bool MainWindow::addDevice(const QString& path)
{
    return portList_->addDevice(path);
}

void MainWindow::useBaudRate(std::uint32_t rate)
{
    port_->useBaudRate(rate);
}

void MainWindow::sendFile(const QString& path)
{
    send_->sendFile(path);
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

void MainWindow::toggleStayOnTop()
{
    // The caption is the state. Set on the QWindow, the flag toggles in
    // place; on the widget it would hide and re-create the window.
    const bool on = controls_.topButton->text() == wording::stayOnTopCaption(false);
    winId(); // the QWindow exists from here on, shown or not
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    controls_.topButton->setText(wording::stayOnTopCaption(on));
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
    QMessageBox box(icon, wording::messageTitle(), shown, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::clearPane()
{
    // Bytes that came before the press go with the rest of the pane; a
    // hang-up that came with them is still acted on once it is caught up.
    controls_.receivePane->clear();
    terminal_->refresh();
    controls_.sendEntry->clearAll();
}

void MainWindow::showHelp()
{
    showMessage(wording::helpText(), QMessageBox::Information);
}

void MainWindow::markModeChange()
{
    // A mark in the log, so the break lands after every byte received
    // before the change.
    workspace_.log.addMark(capture::ReceiveLog::Mark::Break);
    controls_.receivePane->refresh();
}

void MainWindow::openLink()
{
    QDesktopServices::openUrl(QUrl(controls_.webLink->text()));
}

void MainWindow::openMail()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kMailAddress)
        + QStringLiteral("?subject=") + QString::fromUtf16(kMailSubject)));
}

void MainWindow::showCaptureProblem()
{
    const capture::ReceiveLog::Problem problem = workspace_.log.takeProblem();
    if (problem.error != 0)
        showMessage(wording::captureProblem(problem), QMessageBox::Warning);
}

void MainWindow::applyStartOptions(const StartOptions& start)
{
    const ClassicWindow& c = controls_;
    // Kept settings first; what the command line gives applies over them for
    // this run only.
    settings_.start(start.settings);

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
            const session::PortSession& session = workspace_.session;
            if (!session.isOpen())
                port_->toggle();
            // A script's poll starts once the port is open, not before.
            if (repeat && session.isOpen() && !workspace_.repeat.isRunning())
                send_->toggleRepeat();
        });
}

void MainWindow::applyView()
{
    const KeptSettings& next = settings_.current();
    ReceivePane* pane = controls_.receivePane;
    pane->setOptions(next.view);
    pane->setZoom(next.zoom);
    // The pane keeps the smallest size readable: what it took is what holds.
    settings_.settle([zoom = pane->zoom()](KeptSettings& current) { current.zoom = zoom; });
    workspace_.log.setMemoryBudget(std::size_t(next.memoryBudgetMb) << 20);
    // Frames are counted by the pane's gap, by the session's own when off.
    workspace_.session.setFrameGap(next.view.frameGapMs);
    panel_->showOptions(next.view, next.lastFrameGapMs);
    recorder_->showSettings(next.record);
    panel_->setVisible(next.panelShown);
    fitWindow();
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
    port_->close();
    settings_.save();
    event->accept();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Events the controls leave reach the window too: only the bare surface
    // and the group frames count as the background. A closed port's pane is
    // disabled and has no menu of its own; it still offers the window's.
    QWidget* under = childAt(event->pos());
    const auto within = [under](const QWidget* control) {
        return under != nullptr && (under == control || control->isAncestorOf(under));
    };
    ActionMenu where = kBackgroundMenu;
    if (within(controls_.receivePane))
        where = kViewMenu;
    else if (within(controls_.sendEntry))
        where = kSendMenu;
    else if (under != nullptr && under == controls_.portList->parentWidget())
        where = kPortMenu;
    else if (under != nullptr && qobject_cast<QGroupBox*>(under) == nullptr && under != panel_) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    actions_->fill(menu, where);
    menu.exec(event->globalPos());
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (!terminal_->windowKey(*event))
        QWidget::keyPressEvent(event);
}

void MainWindow::fitWindow()
{
    const QSize classic(pixels(kClassicWidth), pixels(kClassicHeight));
    const KeptSettings& settings = settings_.current();
    const int panelWidth = settings.panelShown ? panel_->width() : 0;
    const ConsoleSettings& console = settings.console;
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
    const int panelWidth = settings_.current().panelShown ? panel_->width() : 0;
    const QSize classicPart(width() - panelWidth, height());
    placeClassicWindow(
        controls_, classicPart - QSize(pixels(kClassicWidth), pixels(kClassicHeight)).expandedTo({0, 0}));
    if (terminal_ != nullptr)
        terminal_->place();
    if (findBar_ != nullptr)
        findBar_->place();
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
    const KeptSettings& settings = settings_.current();
    if (settings.console.resizable && !isMaximized() && !isFullScreen())
        settings_.keepWindowSize(width() - (settings.panelShown ? panel_->width() : 0), height());
}

} // namespace comdebug::ui
