/*
 * Runs the quick-send panel and the dialog that edits one of its items. QuickSendGroup keeps the
 * list in items_ and shows it in the QListWidget through refreshList. Every edit, move, removal
 * and import goes through change(), which replaces the whole vector, redraws it and saves it
 * through store_. The group never encodes anything: send() passes a copy of an item to the send_
 * callback. A run of the whole list moves next_ forward one runStep at a time, restarted by a
 * single-shot timer with the delay of the item just sent. Messages go to messageSink_ when one is
 * set, otherwise to a modal message box.
 */
#include "QuickSendGroup.h"

#include "Choices.h"
#include "Wording.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace comdebug::ui {
namespace {

QString qs(std::u16string_view text)
{
    // The text is wrapped by length, so no terminator is needed and embedded nulls are kept.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string u16(const QString& text)
{
    // Copies the QString's UTF-16 units into a std::u16string; the cast relies on QChar storage
    // and char16_t both being 16-bit UTF-16 units.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QToolButton* makeButton(const QString& caption, const char* name)
{
    // The button starts without a parent and gets its owner when the constructor adds it to the
    // grid; the object name lets it be found with findChild.
    auto* button = new QToolButton;
    button->setText(caption);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The grid's columns share the group's width evenly.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QString fileFilter()
{
    return Words::tr("文本文件 (*.txt);;所有文件 (*)");
}

constexpr int kFollowSendGroup = -1; // the ending list's data for 按发送区设置

} // namespace

QuickSendEditor::QuickSendEditor(const text::QuickSendItem& item, QWidget* parent)
    : QDialog(parent)
    , name_(new QLineEdit(qs(item.name)))
    , text_(new QLineEdit(qs(item.text)))
    , hex_(new QCheckBox(QStringLiteral("HEX")))
    , ending_(new QComboBox)
    , delay_(new QSpinBox)
    , problem_(new QLabel)
{
    setObjectName(QStringLiteral("quickSendEditor"));
    name_->setObjectName(QStringLiteral("quickNameEdit"));
    text_->setObjectName(QStringLiteral("quickTextEdit"));
    hex_->setObjectName(QStringLiteral("quickHexCheck"));
    hex_->setChecked(item.hex);
    ending_->setObjectName(QStringLiteral("quickEndingList"));
    // The entry with data -1 means the item has no line ending of its own; item() turns it back
    // into an empty lineEnding.
    ending_->addItem(Words::tr("按发送区设置"), kFollowSendGroup);
    for (const text::LineEnding ending : text::kLineEndings)
        ending_->addItem(choiceLabel(ending), static_cast<int>(ending));
    // An item without lineEnding selects the -1 entry, otherwise the entry whose data is the
    // enum's int value.
    ending_->setCurrentIndex(
        ending_->findData(item.lineEnding ? static_cast<int>(*item.lineEnding) : kFollowSendGroup));
    delay_->setObjectName(QStringLiteral("quickDelaySpin"));
    // setValue below clamps a stored delay into this range.
    delay_->setRange(0, text::kMaxQuickSendDelayMs);
    delay_->setValue(item.delayMs);
    delay_->setSuffix(Words::tr(" 毫秒"));
    problem_->setObjectName(QStringLiteral("quickEditorProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    // Stays hidden until accept() finds a problem, then shows the latest reason until the dialog
    // closes.
    problem_->hide();
    text_->setMinimumWidth(280);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(Words::tr("确定"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("quickEditorOk"));
    buttons->addButton(Words::tr("取消"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("quickEditorCancel"));
    // Goes to the overridden accept(), so OK is always checked by problemWith first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QuickSendEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QuickSendEditor::reject);

    auto* form = new QFormLayout(this);
    form->addRow(Words::tr("名称"), name_);
    form->addRow(Words::tr("内容"), text_);
    form->addRow(QString(), hex_);
    form->addRow(Words::tr("换行"), ending_);
    form->addRow(Words::tr("延时"), delay_);
    form->addRow(problem_);
    form->addRow(buttons);
}

// Builds a fresh item from the widgets on every call, so it reflects edits made after the dialog
// opened.
text::QuickSendItem QuickSendEditor::item() const
{
    text::QuickSendItem item;
    item.name = u16(name_->text());
    item.text = u16(text_->text());
    item.hex = hex_->isChecked();
    const int ending = ending_->currentData().toInt();
    if (ending != kFollowSendGroup)
        item.lineEnding = static_cast<text::LineEnding>(ending);
    item.delayMs = delay_->value();
    return item;
}

// Only an item with QuickSendProblem::None closes the dialog and emits accepted; otherwise the
// reason is shown and the dialog stays open for a correction.
void QuickSendEditor::accept()
{
    const text::QuickSendProblem problem = text::problemWith(item());
    if (problem == text::QuickSendProblem::None) {
        QDialog::accept();
        return;
    }
    problem_->setText(wording::quickSendProblem(problem) + Words::tr("。"));
    problem_->show();
}

// The kept list is loaded before any widget is built, so items_ is ready for the refreshList call
// at the end.
QuickSendGroup::QuickSendGroup(const QString& keptPath, QWidget* parent)
    : QGroupBox(Words::tr("快捷发送"), parent)
    , store_(keptPath)
    , runTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("quickSendGroup"));
    // A broken file gives an empty list here, and the store keeps the reason for problem().
    items_ = store_.load();

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("quickSendList"));
    add_ = makeButton(Words::tr("添加…"), "quickAddButton");
    edit_ = makeButton(Words::tr("编辑…"), "quickEditButton");
    remove_ = makeButton(Words::tr("删除"), "quickRemoveButton");
    up_ = makeButton(Words::tr("上移"), "quickUpButton");
    down_ = makeButton(Words::tr("下移"), "quickDownButton");
    sendOne_ = makeButton(Words::tr("发送"), "quickSendButton");
    sendAll_ = makeButton(Words::tr("全部发送"), "quickSendAllButton");
    loop_ = new QCheckBox(Words::tr("循环"));
    loop_->setObjectName(QStringLiteral("quickLoopCheck"));
    import_ = makeButton(Words::tr("导入…"), "quickImportButton");
    export_ = makeButton(Words::tr("导出…"), "quickExportButton");

    // Six columns: three buttons to a row, or two.
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    // Rows 0 and 1 give each button two of the six columns, row 2 splits them four and two, and
    // row 3 splits them three and three.
    grid->addWidget(add_, 0, 0, 1, 2);
    grid->addWidget(edit_, 0, 2, 1, 2);
    grid->addWidget(remove_, 0, 4, 1, 2);
    grid->addWidget(up_, 1, 0, 1, 2);
    grid->addWidget(down_, 1, 2, 1, 2);
    grid->addWidget(sendOne_, 1, 4, 1, 2);
    grid->addWidget(sendAll_, 2, 0, 1, 4);
    grid->addWidget(loop_, 2, 4, 1, 2);
    grid->addWidget(import_, 3, 0, 1, 3);
    grid->addWidget(export_, 3, 3, 1, 3);
    auto* column = new QVBoxLayout(this);
    // Stretch factor 1 gives the list all spare height, while the grid keeps its natural size.
    column->addWidget(list_, 1);
    column->addLayout(grid);

    // Single-shot because runStep restarts it with each item's own delay, so the gaps can differ
    // from step to step.
    runTimer_->setSingleShot(true);
    // Precise timing keeps the millisecond delays between items from being coarsened.
    runTimer_->setTimerType(Qt::PreciseTimer);
    connect(runTimer_, &QTimer::timeout, this, &QuickSendGroup::runStep);
    connect(list_, &QListWidget::currentRowChanged, this, &QuickSendGroup::refreshButtons);
    // A double-click sends the row that was clicked, which need not be the current row.
    connect(list_, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem* item) { send(list_->row(item)); });
    connect(add_, &QToolButton::clicked, this, &QuickSendGroup::addItem);
    connect(edit_, &QToolButton::clicked, this, &QuickSendGroup::editItem);
    connect(remove_, &QToolButton::clicked, this, &QuickSendGroup::removeItem);
    connect(up_, &QToolButton::clicked, this, [this] { moveItem(-1); });
    connect(down_, &QToolButton::clicked, this, [this] { moveItem(1); });
    connect(sendOne_, &QToolButton::clicked, this, [this] { send(list_->currentRow()); });
    // One button both starts and stops a run; startRun and stopRun swap its text.
    connect(sendAll_, &QToolButton::clicked, this, [this] { running_ ? stopRun() : startRun(); });
    connect(import_, &QToolButton::clicked, this, &QuickSendGroup::chooseImport);
    connect(export_, &QToolButton::clicked, this, &QuickSendGroup::chooseExport);

    // Selects row 0 when there are items and no row otherwise; refreshList also sets which buttons
    // are enabled.
    refreshList(items_.empty() ? -1 : 0);
}

void QuickSendGroup::installShortcuts(QWidget* window)
{
    for (int n = 1; n <= kShortcutCount; ++n) {
        auto* action = new QAction(window);
        action->setObjectName(QStringLiteral("quickSend%1Action").arg(n));
        // Qt::Key_0 to Key_9 are consecutive, so with n = 3 this gives Ctrl+3, which sends row 2.
        action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + n)));
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
        // n is captured by value, so each action keeps its own row.
        connect(action, &QAction::triggered, this, [this, n] { send(n - 1); });
    }
}

bool QuickSendGroup::send(int row)
{
    // Rows out of range, including -1 when nothing is selected, and a missing send_ callback all
    // give false without sending.
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size() || !send_)
        return false;
    // A copy: the window may show a message, and the list change meanwhile.
    const text::QuickSendItem item = items_[static_cast<std::size_t>(row)];
    return send_(item);
}

void QuickSendGroup::startRun()
{
    if (running_ || items_.empty())
        return;
    // running_ is set before the first step so that runStep's check after sending sees a live run;
    // the first item goes out at once, with no delay before it.
    running_ = true;
    next_ = 0;
    sendAll_->setText(Words::tr("停止"));
    refreshButtons();
    emit runningChanged(true);
    runStep();
}

void QuickSendGroup::stopRun()
{
    if (!running_)
        return;
    running_ = false;
    // Stopping an inactive timer does nothing, so this works both when a step ends the run and
    // when the user stops it during a delay.
    runTimer_->stop();
    sendAll_->setText(Words::tr("全部发送"));
    refreshButtons();
    emit runningChanged(false);
}

// Each step sends items_[next_] and arms the timer with that item's delay for the step after it.
void QuickSendGroup::runStep()
{
    // 循环 is read at each turn: switched off during the last delay, the run
    // ends there. The list may have changed since the last step.
    if (next_ >= items_.size() && loop_->isChecked())
        next_ = 0;
    // Reached when the list shrank below next_ during a delay, or when it was emptied.
    if (next_ >= items_.size()) {
        stopRun();
        return;
    }
    const std::size_t row = next_++;
    // Read before sending, because the list may change while send_ runs.
    const int delayMs = items_[row].delayMs;
    // running_ is checked after send_ returns, so a stopRun called during the send, for example by
    // the window when the port closes, ends the run here.
    if (!send(static_cast<int>(row)) || !running_) {
        stopRun();
        return;
    }
    // After the last item without a loop there is nothing to wait for.
    if (next_ >= items_.size() && !loop_->isChecked()) {
        stopRun();
        return;
    }
    // Even a delay of 0 goes back to the event loop before the next step.
    runTimer_->start(delayMs);
}

bool QuickSendGroup::importFrom(const QString& path)
{
    QByteArray contents;
    // A read failure is reported together with the path in native separators.
    if (const QString error = readQuickSendFile(path, contents); !error.isEmpty()) {
        tell(Words::tr("无法读取快捷发送列表文件 %1：%2，未导入任何内容。")
                 .arg(QDir::toNativeSeparators(path), error),
            QMessageBox::Warning);
        return false;
    }
    text::QuickSendFile parsed = text::parseQuickSendList(
        std::string_view(contents.constData(), static_cast<std::size_t>(contents.size())));
    if (parsed.error) {
        tell(wording::quickSendImportError(*parsed.error), QMessageBox::Warning);
        return false;
    }
    // The positions a run goes by are gone.
    stopRun();
    // The imported list is saved through change like any edit, and the first row is selected.
    change(std::move(parsed.items), 0);
    return true;
}

bool QuickSendGroup::exportTo(const QString& path)
{
    // Uses the same write-then-rename replacement as the kept file.
    const QString error = writeQuickSendFile(path, items_);
    if (error.isEmpty())
        return true;
    tell(Words::tr("无法导出快捷发送列表到 %1：%2").arg(QDir::toNativeSeparators(path), error),
        QMessageBox::Warning);
    return false;
}

void QuickSendGroup::addItem()
{
    openEditor(text::QuickSendItem {}, Words::tr("添加快捷发送"), -1);
}

void QuickSendGroup::editItem()
{
    const int row = list_->currentRow();
    if (row >= 0)
        openEditor(items_[static_cast<std::size_t>(row)], Words::tr("编辑快捷发送"), row);
}

void QuickSendGroup::openEditor(const text::QuickSendItem& item, const QString& title, int row)
{
    // Window-modal and not exec(): no event loop of its own, so a run goes
    // on while the user edits.
    auto* editor = new QuickSendEditor(item, this);
    editor->setWindowTitle(title);
    // The dialog deletes itself when closed, so nothing keeps a pointer to it after the accepted
    // handler has run.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // row is checked again on acceptance against the list as it is then: -1, or a row that is no
    // longer there, appends the item and selects it instead of replacing one.
    connect(editor, &QDialog::accepted, this, [this, editor, row] {
        // Edits a copy, because change() takes the whole new list.
        std::vector<text::QuickSendItem> items = items_;
        if (row < 0 || static_cast<std::size_t>(row) >= items.size()) {
            const int added = static_cast<int>(items.size());
            items.push_back(editor->item());
            change(std::move(items), added);
        } else {
            items[static_cast<std::size_t>(row)] = editor->item();
            change(std::move(items), row);
        }
    });
    editor->open();
}

void QuickSendGroup::removeItem()
{
    const int row = list_->currentRow();
    if (row < 0)
        return;
    std::vector<text::QuickSendItem> items = items_;
    items.erase(items.begin() + row);
    // Keeps the same row selected, or the new last row. Removing row 4 of 5 leaves 4 items and
    // selects row 3; removing the only item gives -1, no selection.
    const int current = std::min(row, static_cast<int>(items.size()) - 1);
    change(std::move(items), current);
}

void QuickSendGroup::moveItem(int by)
{
    const int row = list_->currentRow();
    const int to = row + by;
    // Moving row 0 up gives -1 and moving the last row down gives size; both do nothing.
    if (row < 0 || to < 0 || static_cast<std::size_t>(to) >= items_.size())
        return;
    std::vector<text::QuickSendItem> items = items_;
    std::swap(items[static_cast<std::size_t>(row)], items[static_cast<std::size_t>(to)]);
    // The selection follows the moved item to its new row.
    change(std::move(items), to);
}

void QuickSendGroup::chooseImport()
{
    const QString path
        = QFileDialog::getOpenFileName(this, Words::tr("导入快捷发送列表"), QString(), fileFilter());
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty())
        importFrom(path);
}

void QuickSendGroup::chooseExport()
{
    const QString path = QFileDialog::getSaveFileName(
        this, Words::tr("导出快捷发送列表"), QStringLiteral("quick-send.txt"), fileFilter());
    if (!path.isEmpty())
        exportTo(path);
}

void QuickSendGroup::change(std::vector<text::QuickSendItem> items, int current)
{
    items_ = std::move(items);
    refreshList(current);
    // The list is saved on every change. saveFailed_ limits a series of failed saves to one
    // warning, and a successful save resets it.
    if (store_.save(items_)) {
        saveFailed_ = false;
        return;
    }
    if (saveFailed_)
        return;
    saveFailed_ = true;
    tell(Words::tr("快捷发送列表无法保存到 %1：%2")
             .arg(QDir::toNativeSeparators(store_.path()), store_.saveError()),
        QMessageBox::Warning);
}

void QuickSendGroup::refreshList(int current)
{
    // Signals are blocked so clearing and refilling the list does not emit currentRowChanged at
    // each step; refreshButtons runs once at the end instead.
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        auto* row = new QListWidgetItem(
            QStringLiteral("%1. %2").arg(QString::number(n), qs(items_[i].name)), list_);
        if (n <= kShortcutCount)
            row->setToolTip(Words::tr("快捷键 Ctrl+%1").arg(n));
    }
    list_->setCurrentRow(current);
    refreshButtons();
}

void QuickSendGroup::refreshButtons()
{
    const int row = list_->currentRow();
    const int count = static_cast<int>(items_.size());
    edit_->setEnabled(row >= 0);
    remove_->setEnabled(row >= 0);
    sendOne_->setEnabled(row >= 0);
    up_->setEnabled(row > 0);
    down_->setEnabled(row >= 0 && row + 1 < count);
    // Stays enabled during a run even if the list is emptied, so the run can still be stopped.
    sendAll_->setEnabled(running_ || count > 0);
}

void QuickSendGroup::tell(const QString& text, QMessageBox::Icon icon)
{
    if (messageSink_) {
        messageSink_(text, icon);
        return;
    }
    // Without a sink, a modal box titled with the window's title blocks until it is closed.
    QMessageBox box(icon, window()->windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace comdebug::ui
