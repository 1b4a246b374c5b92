/*
 * Builds the console page's controls, fills them from a ConsoleSettings without signalling, and
 * turns any edit into a whole ConsoleSettings sent out through settingsEdited. `shown_` keeps the
 * settings last shown, and it is shared by two paths. showSettings writes it. emitEdited starts
 * from it, so fields the page has no control for pass through unchanged. The scrollback check
 * compares against it, so that an unchanged count sends nothing.
 */
#include "ConsoleGroup.h"

#include "Choices.h"
#include "Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

namespace comdebug::ui {

ConsoleGroup::ConsoleGroup(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("consoleGroup"));
    auto* grid = new QGridLayout(this);

    terminal_ = new QCheckBox(Words::tr("终端模式"));
    terminal_->setObjectName(QStringLiteral("terminalCheck"));
    terminal_->setToolTip(Words::tr("接收区显示设备画出的屏幕，按下的键立即发送，如同终端"));
    enter_ = new QComboBox;
    enter_->setObjectName(QStringLiteral("enterList"));
    // Each item's data is the enum value as an int: showSettings looks it up with findData, and
    // emitEdited casts it back.
    for (const Choice<text::LineEnding>& ending : kChoices<text::LineEnding>)
        if (ending.value != text::LineEnding::None)
            enter_->addItem(choiceLabel(ending.value), static_cast<int>(ending.value));
    backspace_ = new QComboBox;
    backspace_->setObjectName(QStringLiteral("backspaceList"));
    for (const Choice<BackspaceKey>& key : kChoices<BackspaceKey>)
        backspace_->addItem(choiceLabel(key.value), static_cast<int>(key.value));
    scrollback_ = new QSpinBox;
    scrollback_->setObjectName(QStringLiteral("scrollbackSpin"));
    // Steps of 10,000 lines: from 20,000 one arrow press gives 30,000, still capped at
    // kMaxScrollbackLines.
    scrollback_->setRange(0, kMaxScrollbackLines);
    scrollback_->setSingleStep(10'000);
    scrollback_->setGroupSeparatorShown(true);
    scrollback_->setToolTip(Words::tr("滚出屏幕顶端后保留的行数"));
    // Short lines: the other pages set the panel's width.
    auto* keys = new QLabel(Words::tr("Ctrl+字母：发往设备（Ctrl+C 即 03）\n"
                                      "Ctrl+Shift+A：全选；Ctrl+Shift+C：复制\n"
                                      "Ctrl+Shift+V、Shift+Insert：粘贴\n"
                                      "Ctrl+Shift+F：查找；Ctrl+Shift+S：保存\n"
                                      "Shift+Page Up、Shift+Page Down：翻看"));
    keys->setObjectName(QStringLiteral("terminalKeysNote"));
    keys->setEnabled(false); // a note, greyed as such
    resizable_ = new QCheckBox(Words::tr("可调整窗口大小"));
    resizable_->setObjectName(QStringLiteral("resizableCheck"));
    resizable_->setToolTip(Words::tr("窗口可拉大、最大化，接收区和发送框随之变大"));

    grid->addWidget(terminal_, 0, 0, 1, 2);
    grid->addWidget(new QLabel(Words::tr("回车键发送")), 1, 0);
    grid->addWidget(enter_, 1, 1);
    grid->addWidget(new QLabel(Words::tr("退格键发送")), 2, 0);
    grid->addWidget(backspace_, 2, 1);
    grid->addWidget(new QLabel(Words::tr("回滚行数")), 3, 0);
    grid->addWidget(scrollback_, 3, 1);
    grid->addWidget(keys, 4, 0, 1, 2);
    grid->addWidget(resizable_, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);

    for (QCheckBox* box : {terminal_, resizable_})
        connect(box, &QCheckBox::toggled, this, &ConsoleGroup::emitEdited);
    for (QComboBox* list : {enter_, backspace_})
        connect(list, &QComboBox::currentIndexChanged, this, &ConsoleGroup::emitEdited);
    // Taken when typing ends, not at each digit: fewer lines drop the oldest.
    connect(scrollback_, &QSpinBox::editingFinished, this, [this] {
        // editingFinished also fires when focus merely leaves the box; comparing with the shown
        // count keeps that from emitting an unchanged setting.
        if (scrollback_->value() != shown_.scrollbackLines)
            emitEdited();
    });
    // Fills the controls with default settings until the window shows its own; nothing is emitted
    // here.
    showSettings({});
}

void ConsoleGroup::showSettings(const ConsoleSettings& settings)
{
    // Without blocking, setting each control would fire its toggled or index signal and report the
    // shown values back as an edit. The blockers release when the function returns.
    const QSignalBlocker blockers[] = {QSignalBlocker(terminal_), QSignalBlocker(enter_),
        QSignalBlocker(backspace_), QSignalBlocker(scrollback_), QSignalBlocker(resizable_)};
    shown_ = settings;
    terminal_->setChecked(settings.terminal);
    enter_->setCurrentIndex(enter_->findData(static_cast<int>(settings.enter)));
    backspace_->setCurrentIndex(backspace_->findData(static_cast<int>(settings.backspace)));
    scrollback_->setValue(settings.scrollbackLines);
    resizable_->setChecked(settings.resizable);
}

void ConsoleGroup::emitEdited()
{
    // Copying `shown_` first keeps any field not edited on this page as it was shown.
    ConsoleSettings settings = shown_;
    settings.terminal = terminal_->isChecked();
    settings.enter = static_cast<text::LineEnding>(enter_->currentData().toInt());
    settings.backspace = static_cast<BackspaceKey>(backspace_->currentData().toInt());
    settings.scrollbackLines = scrollback_->value();
    settings.resizable = resizable_->isChecked();
    emit settingsEdited(settings);
}

} // namespace comdebug::ui
