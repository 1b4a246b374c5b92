/*
 * Connects the recording group and two window actions to the saver and the logger, which write on
 * their own threads. Each worker reports its end or failure by pushing a report that names its own
 * file under endsMutex_ and then signalling wake_. The window's thread is woken through wake_'s
 * descriptor and takeEnds tells each report in turn. While a save or a log is active, a timer
 * calls refresh to update the progress, the log action's check and the group, and the timer stops
 * itself once neither is active. showSettings keeps the settings that folder() and
 * startLogInFolder read.
 */
#include "Recorder.h"

#include "PortName.h"
#include "ReceivePane.h"
#include "RecordGroup.h"
#include "Wording.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <utility>

namespace comdebug::ui {
namespace {

// The save dialog's two kinds of file.
QString textFilter()
{
    return Words::tr("显示的文本 (*.txt *.log)");
}

QString rawFilter()
{
    return Words::tr("原始字节 (*.bin)");
}
// The group's figures while a save or a log runs.
constexpr int kRefreshMs = 200;

// Turns an errno value into words for the messages.
QString reason(int error)
{
    return wording::systemError(error);
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

Recorder::Recorder(capture::ReceiveLog& log, record::CaptureSave& saver, record::CaptureLogger& logger,
    ReceivePane& pane, QWidget& window)
    : QObject(&window)
    , log_(log)
    , pane_(pane)
    , window_(window)
    , refresh_(new QTimer(this))
    , saver_(saver)
    , logger_(logger)
{
    saveAction_ = new QAction(Words::tr("保存接收数据(&V)…"), this);
    saveAction_->setObjectName(QStringLiteral("saveAction"));
    saveAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    saveAction_->setShortcutContext(Qt::WindowShortcut);
    // The action is added to the window so that Ctrl+S works within that window even when no menu
    // holds the action.
    window.addAction(saveAction_);
    connect(saveAction_, &QAction::triggered, this, &Recorder::chooseAndSave);
    logAction_ = new QAction(Words::tr("记录到文件(&L)"), this);
    logAction_->setObjectName(QStringLiteral("logAction"));
    logAction_->setCheckable(true);
    // triggered carries the check that the click has just set. If starting the log fails, the
    // refresh inside startLog sets the check back to the real state.
    connect(logAction_, &QAction::triggered, this, [this](bool on) {
        if (on)
            startLogInFolder();
        else
            stopLog();
    });
    // Reports pushed from worker threads are handled here, on the window's thread, when wake_'s
    // descriptor becomes readable.
    wake_.onReadable(wake_->descriptor(), this, [this] { takeEnds(); });
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, &Recorder::refresh);
}

Recorder::~Recorder()
{
    // No file is left half-written under its name: the save gives up its
    // temporary file; the log writes what came and closes.
    saver_.cancel();
    // The order matters: cancel and stop come first so the waits return promptly.
    logger_.stop();
    // Their reports come here: they end before this goes.
    saver_.wait();
    // Both waits must finish before the members are destroyed, because the end callbacks lock
    // endsMutex_ and signal wake_.
    logger_.wait();
}

void Recorder::setGroup(RecordGroup* group)
{
    group_ = group;
    connect(group, &RecordGroup::saveClicked, this, &Recorder::chooseAndSave);
    connect(group, &RecordGroup::cancelSaveClicked, this, &Recorder::cancelSave);
    // trigger flips the checkable action and emits triggered, so a click on the box takes the same
    // path as the menu item. The box's own bool is dropped, which relies on refresh keeping the
    // action's check in step with the box.
    connect(group, &RecordGroup::loggingToggled, logAction_, &QAction::trigger);
    connect(group, &RecordGroup::chooseFolderClicked, this, &Recorder::chooseFolder);
    connect(group, &RecordGroup::settingsEdited, this, &Recorder::settingsEdited);
    // Shows the settings kept before the group existed, then the current save and log state.
    showSettings(settings_);
    refresh();
}

void Recorder::showSettings(const RecordSettings& settings)
{
    settings_ = settings;
    if (group_ != nullptr)
        group_->showSettings(settings, folder());
}

QString Recorder::folder() const
{
    // An empty folder setting means the default folder is used.
    if (!settings_.folder.isEmpty())
        return settings_.folder;
    // The documents folder the desktop names (user-dirs.dirs), or ~/Documents;
    // a fresh account may have neither.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder is used only if it names an existing directory; otherwise the home
    // folder is used.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void Recorder::say(const QString& text, QMessageBox::Icon icon)
{
    // With no sink set, messages are dropped.
    if (message_)
        message_(text, icon);
}

QString Recorder::logName(const QDateTime& time, const QString& portName)
{
    // The device's path below /dev, as one name: ttyUSB0, pts-3.
    const std::string device = comm::devicePathFor(portName.toStdString()).value_or(portName.toStdString());
    QString port = QString::fromStdString(device);
    // For example, /dev/ttyUSB0 becomes ttyUSB0, and /dev/pts/3 becomes pts/3 and then pts-3.
    if (port.startsWith(QStringLiteral("/dev/")))
        port = port.mid(5);
    port.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A path outside /dev, such as /tmp/x, becomes -tmp-x after the replace; the leading dash is
    // dropped here, giving tmp-x.
    if (port.startsWith(QLatin1Char('-')))
        port = port.mid(1);
    // The result has the form comdebug-yyyyMMdd-HHmmss-port.log, using local time.
    return QStringLiteral("comdebug-%1-%2.log").arg(time.toString(QStringLiteral("yyyyMMdd-HHmmss")), port);
}

void Recorder::chooseAndSave()
{
    // Only one save runs at a time. The check comes before the dialog so no file is picked for a
    // save that cannot start.
    if (saver_.progress().active) {
        say(Words::tr("正在保存接收数据，请等它完成或取消后再试。"), QMessageBox::Information);
        return;
    }
    QFileDialog dialog(&window_, Words::tr("保存接收数据"));
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own dialog: the same on every desktop, and the window goes on
    // drawing and receiving behind it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({textFilter(), rawFilter()});
    dialog.setDirectory(folder());
    const QString name = logName(QDateTime::currentDateTime(), portName_ ? portName_() : QString());
    // Drops the four characters of .log and adds .txt, to match the text filter that the dialog
    // selects first.
    dialog.selectFile(name.left(name.size() - 4) + QStringLiteral(".txt"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // The name follows the form chosen.
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return;
        const QFileInfo file(files.first());
        // For example, a.b.txt becomes a.b.bin when the raw filter is picked, because
        // completeBaseName keeps everything before the last dot.
        dialog.selectFile(file.completeBaseName()
            + (filter == rawFilter() ? QStringLiteral(".bin") : QStringLiteral(".txt")));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The dialog asked before an existing file was chosen.
    save(dialog.selectedFiles().first(), dialog.selectedNameFilter() == rawFilter(), true);
}

bool Recorder::save(const QString& path, bool raw, bool replace)
{
    // save can be called without the dialog, so the single-save rule is checked again here.
    if (saver_.progress().active) {
        say(Words::tr("正在保存接收数据，请等它完成或取消后再试。"), QMessageBox::Information);
        return false;
    }
    // The request covers the whole capture as the pane shows it; a selection in the pane narrows
    // it to that range.
    const ReceivePane::Excerpt excerpt = pane_.excerpt();
    record::SaveRequest request
        = record::wholeCapture(log_, excerpt.view, QFile::encodeName(path).toStdString(),
            raw ? record::CaptureFormat::Raw : record::CaptureFormat::Text);
    request.replace = replace;
    if (excerpt.selected) {
        request.begin = excerpt.selected->begin;
        request.end = excerpt.selected->end;
        request.first = excerpt.selected->first;
        request.last = excerpt.selected->last;
    }
    // Each end carries its own file: one that ends just as the next starts
    // is told under its own name.
    const bool started = saver_.start(std::move(request), [this, path](record::SaveEnd end, int error) {
        {
            const std::lock_guard lock(endsMutex_);
            // The report is pushed under the lock, and wake_ is signalled only after the lock is
            // released.
            saveEnds_.push_back({path, end, error});
        }
        wake_->signal();
    });
    if (!started) {
        say(Words::tr("创建线程失败！"), QMessageBox::Critical);
        return false;
    }
    // Clears the last result so that the new save does not show the old one.
    if (group_ != nullptr)
        group_->showSaveResult({});
    refresh_->start();
    // refresh is called at once, so the group shows the save without waiting 200 ms for the first
    // tick.
    refresh();
    return true;
}

void Recorder::cancelSave()
{
    saver_.cancel();
}

void Recorder::takeEnds()
{
    // Draining before the swap means a report pushed after the drain signals again, so none is
    // left waiting without a wake.
    wake_->drain();
    std::vector<SaveReport> saves;
    std::vector<LogReport> logs;
    {
        const std::lock_guard lock(endsMutex_);
        // The queues are swapped out under the lock and told outside it, so a message box opened
        // by say never holds the mutex against the worker threads.
        saves.swap(saveEnds_);
        logs.swap(logFailures_);
    }
    for (const SaveReport& save : saves)
        saveEnded(save.path, save.end, save.error);
    for (const LogReport& log : logs)
        logFailed(log.path, log.error);
}

void Recorder::saveEnded(const QString& path, record::SaveEnd end, int error)
{
    QString result;
    switch (end) {
    case record::SaveEnd::Done:
        // The byte count is read from the file on disk when the report is handled.
        result = Words::tr("已保存：%1（%2 字节）").arg(shown(path)).arg(QFileInfo(path).size());
        break;
    case record::SaveEnd::Cancelled:
        result = Words::tr("已取消保存，未留下文件。");
        break;
    // This case arises only when save was called with replace set to false.
    case record::SaveEnd::Exists:
        result = Words::tr("未保存：文件已存在。");
        say(Words::tr("文件 %1 已存在，未保存（没有替换它）。").arg(shown(path)), QMessageBox::Information);
        break;
    case record::SaveEnd::Failed:
        result = Words::tr("保存失败。");
        say(Words::tr("文件 %1 保存失败：%2。未保存任何内容。").arg(shown(path), reason(error)));
        break;
    }
    if (group_ != nullptr)
        group_->showSaveResult(result);
    refresh();
}

bool Recorder::startLog(const QString& path, bool raw)
{
    record::CaptureLogger::Request request;
    request.path = QFile::encodeName(path).toStdString();
    request.format = raw ? record::CaptureFormat::Raw : record::CaptureFormat::Text;
    // By default the log starts from the end of what the pane shows. A raw log starts at the
    // capture's current size, so only bytes that arrive later are written.
    request.from = pane_.shownEnd();
    if (raw)
        request.from.offset = log_.size();
    request.options = pane_.options();
    // A text log in terminal mode also starts at the capture's current size. It carries the screen
    // as rows (height) and columns (width).
    if (const std::optional<QSize> cells = terminalSize_ ? terminalSize_() : std::nullopt; cells && !raw) {
        request.from.offset = log_.size();
        request.terminal = record::CaptureLogger::Request::Terminal {cells->height(), cells->width()};
    }
    int error = 0;
    // A log stopped by the next start may fail after it: the failure names
    // its own file.
    const bool started = logger_.start(
        request,
        [this, path](int failed) {
            {
                const std::lock_guard lock(endsMutex_);
                logFailures_.push_back({path, failed});
            }
            wake_->signal();
        },
        error);
    if (!started) {
        say(Words::tr("无法打开记录文件 %1：%2。未开始记录。").arg(shown(path), reason(error)));
        // This refresh resets the log action's check, which the click had turned on.
        refresh();
        return false;
    }
    // logPath_ is set only after a successful start, so the group shows the file actually in use.
    logPath_ = path;
    logStopped_ = false;
    refresh_->start();
    refresh();
    return true;
}

bool Recorder::startLogInFolder()
{
    const QString path
        = QDir(folder()).filePath(logName(QDateTime::currentDateTime(), portName_ ? portName_() : QString()));
    return startLog(path, settings_.logRaw);
}

void Recorder::stopLog()
{
    logger_.stop();
    // Marking the log as stopped makes logging() read false at once, while the logger may still be
    // finishing.
    logStopped_ = true;
    refresh();
}

void Recorder::logFailed(const QString& path, int error)
{
    // ENOENT gets its own wording: the file or its folder has been deleted.
    const QString why = error == ENOENT ? Words::tr("文件或它所在的文件夹已被删除") : reason(error);
    say(Words::tr("记录文件 %1 写入失败：%2。记录已停止，接收照常进行。").arg(shown(path), why));
    refresh();
}

void Recorder::chooseFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(&window_, Words::tr("记录文件夹"), folder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the dialog was cancelled.
    if (chosen.isEmpty())
        return;
    RecordSettings next = settings_;
    next.folder = chosen;
    // settings_ is not changed here; it changes when the owner calls showSettings with the kept
    // settings.
    emit settingsEdited(next);
}

void Recorder::refresh()
{
    const record::CaptureSave::Progress progress = saver_.progress();
    const bool logging = this->logging();
    // Keeps the action's check equal to the real logging state, whatever the last click did.
    logAction_->setChecked(logging);
    if (group_ != nullptr) {
        group_->showSaving(progress.active, progress.fraction);
        group_->showLogging(logging, logPath_, logger_.written());
    }
    // The timer keeps running while a stopped log is still finishing, because this test uses
    // logger_.active() rather than logging().
    if (!progress.active && !logger_.active())
        refresh_->stop();
}

} // namespace comdebug::ui
