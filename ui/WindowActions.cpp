/*
 * Builds one fixed table of rows for the window's menu actions, covering commands, yes/no settings
 * and one-of-many choices, and turns each row into a QAction, in the same order, so `actions_[i]`
 * belongs to `rows_[i]`. Each action is either made here or borrowed by name from the window.
 * Triggering a setting row edits the settings through `AppliedSettings`. Each `applied` signal
 * then runs `show()`, which copies the settings back into check marks, enabled states, labels and
 * shortcuts. `fill()` lays out the rows meant for one menu, and terminal mode moves Ctrl+letter
 * shortcuts to Ctrl+Shift+letter.
 */
#include "WindowActions.h"

#include "Choices.h"
#include "Wording.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QWidget>

#include <cstring>

namespace comdebug::ui {
namespace {

// Sets only the fields every kind of row shares; callers fill in the key, check functions, group
// and value afterwards.
ActionRow rowOf(const char* name, const char* text, unsigned menus, int section,
    const char* submenu = nullptr, int subsection = 0)
{
    ActionRow row;
    row.name = name;
    row.text = text;
    row.menus = menus;
    row.section = section;
    row.submenu = submenu;
    row.subsection = subsection;
    return row;
}

// A row for a yes/no setting.
template <typename Get, typename Set>
ActionRow setting(const char* name, const char* text, unsigned menus, int section, Get get, Set set)
{
    // Wraps the getter and setter in lambdas so that rows of any accessor type store the same
    // function types.
    ActionRow row = rowOf(name, text, menus, section);
    row.checkable = true;
    row.checked = [get](const KeptSettings& s) { return get(s); };
    row.set = [set](KeptSettings& s, bool on) { set(s, on); };
    return row;
}

// One row per choice of `choices`, in a submenu, one of them checked.
template <typename T, std::size_t N, typename Member>
void addChoices(std::vector<ActionRow>& rows, const char* name, const T (&choices)[N], unsigned menus,
    int section, const char* submenu, int subsection, Member member)
{
    // Every row made here shares `name` and uses it as its exclusive-group key, so the constructor
    // puts them all in one `QActionGroup`. With repeated names, `action(name)` finds only the
    // first. The enum value is kept as an int for `QAction::setData`.
    for (const T choice : choices) {
        ActionRow row = rowOf(name, nullptr, menus, section, submenu, subsection);
        row.checkable = true;
        row.exclusive = name;
        row.value = static_cast<int>(choice);
        row.checked = [choice, member](const KeptSettings& s) { return member(s) == choice; };
        // The checked flag is ignored: picking any entry of the group selects that entry's value.
        row.set = [choice, member](KeptSettings& s, bool) { member(s) = choice; };
        row.label = [choice](const KeptSettings&) { return choiceLabel(choice); };
        rows.push_back(std::move(row));
    }
}

std::vector<ActionRow> makeRows()
{
    std::vector<ActionRow> rows;
    // The returned pointer is valid only until the next `push_back`, which may reallocate `rows`;
    // every caller uses it at once.
    const auto command
        = [&rows](const char* name, const char* text, unsigned menus, int section, QKeyCombination key = {}) {
              ActionRow row = rowOf(name, text, menus, section);
              row.key = key;
              rows.push_back(std::move(row));
              return &rows.back();
          };
    // `part` is a pointer to a bool member of the view options, read and written through `.*`.
    const auto view = [&rows](const char* name, const char* text, auto part) {
        rows.push_back(setting(
            name, text, kViewMenu, 2, [part](const KeptSettings& s) { return s.view.*part; },
            [part](KeptSettings& s, bool on) { s.view.*part = on; }));
    };

    // The receive pane's menu.
    ActionRow* find = command("findAction", nullptr, kViewMenu, 1, Qt::CTRL | Qt::Key_F);
    // Borrowed rows have no text; the constructor takes their action from the window's map
    // instead.
    find->borrowed = true;
    view("timestampsAction", QT_TRANSLATE_NOOP("comdebug", "显示时间戳(&T)"),
        &capture::ViewOptions::timestamps);
    // Framing is on while the gap is above 0; turning it off stores 0, and turning it on restores
    // `lastFrameGapMs`. With a gap of 0 and a last gap of 20, the item is unchecked and labelled
    // with 20; checking it sets the gap to 20.
    ActionRow frames = setting(
        "framesAction", nullptr, kViewMenu, 2, [](const KeptSettings& s) { return s.view.frameGapMs > 0; },
        [](KeptSettings& s, bool on) { s.view.frameGapMs = on ? s.lastFrameGapMs : 0; });
    frames.label = [](const KeptSettings& s) {
        return Words::tr("分帧（%1 毫秒）(&F)")
            .arg(s.view.frameGapMs > 0 ? s.view.frameGapMs : s.lastFrameGapMs);
    };
    rows.push_back(std::move(frames));
    view(
        "showSentAction", QT_TRANSLATE_NOOP("comdebug", "显示发送数据(&S)"), &capture::ViewOptions::showSent);
    view("hexCharsAction", QT_TRANSLATE_NOOP("comdebug", "HEX 同时显示字符(&H)"),
        &capture::ViewOptions::hexChars);
    view("ansiAction", QT_TRANSLATE_NOOP("comdebug", "ANSI 控制序列(&N)"), &capture::ViewOptions::ansi);
    addChoices(
        rows, "encodingAction", text::kEncodings, kViewMenu, 2, QT_TRANSLATE_NOOP("comdebug", "文本编码(&E)"),
        0, [](auto& s) -> auto& { return s.view.encoding; });
    rows.push_back(setting(
        "terminalAction", QT_TRANSLATE_NOOP("comdebug", "终端模式(&M)"), kViewMenu, 3,
        [](const KeptSettings& s) { return s.console.terminal; },
        [](KeptSettings& s, bool on) { s.console.terminal = on; }));
    // Sending the window size only makes sense in terminal mode, so the item is greyed out
    // otherwise.
    command("windowSizeAction", QT_TRANSLATE_NOOP("comdebug", "发送窗口大小(&W)"), kViewMenu, 3)->enabled
        = [](const KeptSettings& s) { return s.console.terminal; };
    command("saveAction", nullptr, kViewMenu, 4, Qt::CTRL | Qt::Key_S)->borrowed = true;
    command("logAction", nullptr, kViewMenu, 4)->borrowed = true;

    // The send entry's menu.
    addChoices(
        rows, "lineEndingAction", text::kLineEndings, kSendMenu, 5,
        QT_TRANSLATE_NOOP("comdebug", "追加换行(&L)"), 0, [](auto& s) -> auto& { return s.send.lineEnding; });
    // Marks where the checksum rows begin, so the loop below can replace only their setters.
    const std::size_t checksums = rows.size();
    addChoices(
        rows, "checksumAction", text::kChecksums, kSendMenu, 5, QT_TRANSLATE_NOOP("comdebug", "追加校验(&S)"),
        0, [](auto& s) -> auto& { return s.send.checksum; });
    for (std::size_t i = checksums; i < rows.size(); ++i) {
        // A new checksum brings its usual byte order.
        const auto checksum = static_cast<text::Checksum>(rows[i].value);
        // The usual byte order is applied only when the checksum actually changes, so re-picking
        // the current checksum keeps the chosen order.
        rows[i].set = [checksum](KeptSettings& s, bool) {
            if (s.send.checksum != checksum)
                s.send.checksumOrder = text::usualOrder(checksum);
            s.send.checksum = checksum;
        };
    }
    const std::size_t orders = rows.size();
    addChoices(
        rows, "checksumOrderAction", text::kByteOrders, kSendMenu, 5,
        QT_TRANSLATE_NOOP("comdebug", "追加校验(&S)"), 1,
        [](auto& s) -> auto& { return s.send.checksumOrder; });
    // A byte order matters only for checksums longer than one byte.
    for (std::size_t i = orders; i < rows.size(); ++i)
        rows[i].enabled = [](const KeptSettings& s) { return text::checksumSize(s.send.checksum) > 1; };
    rows.push_back(setting(
        "keepSpacesAction", QT_TRANSLATE_NOOP("comdebug", "保留空格(&B)"), kSendMenu, 5,
        [](const KeptSettings& s) { return s.send.keepSpaces; },
        [](KeptSettings& s, bool on) { s.send.keepSpaces = on; }));
    rows.push_back(setting(
        "escapesAction", QT_TRANSLATE_NOOP("comdebug", "转义字符(&E)"), kSendMenu, 5,
        [](const KeptSettings& s) { return s.send.escapes; },
        [](KeptSettings& s, bool on) { s.send.escapes = on; }));
    // Checked while the sender runs: the sender's state, not a setting.
    command("repeatAction", QT_TRANSLATE_NOOP("comdebug", "定时发送(&I)"), kSendMenu, 6, Qt::CTRL | Qt::Key_R)
        ->checkable
        = true;
    command("sendFileAction", QT_TRANSLATE_NOOP("comdebug", "发送文件(&F)…"), kSendMenu, 6);

    // The port list's menu: a device the list does not find (a
    // pseudo-terminal, a socat link).
    command("addDeviceAction", QT_TRANSLATE_NOOP("comdebug", "添加设备(&A)…"), kPortMenu, 7);

    // Everywhere: the panel, by menu or F12 wherever the focus is.
    rows.push_back(setting(
        "panelAction", QT_TRANSLATE_NOOP("comdebug", "扩展功能(&X)"),
        kViewMenu | kSendMenu | kPortMenu | kBackgroundMenu, 9,
        [](const KeptSettings& s) { return s.panelShown; },
        [](KeptSettings& s, bool on) { s.panelShown = on; }));
    // `back()` is the panel row just pushed. F12 has no Ctrl, so `keyOf` never changes it.
    rows.back().key = Qt::Key_F12;
    // The standard keys of the classic buttons 退出程序 and 使用帮助.
    command("quitAction", QT_TRANSLATE_NOOP("comdebug", "退出程序"), kNoMenu, 10, Qt::CTRL | Qt::Key_Q);
    command("helpAction", QT_TRANSLATE_NOOP("comdebug", "使用帮助"), kNoMenu, 10, Qt::Key_F1);
    return rows;
}

} // namespace

const std::vector<ActionRow>& windowActionRows()
{
    // Built once, on the first call; every `WindowActions` shares this table.
    static const std::vector<ActionRow> rows = makeRows();
    return rows;
}

// Returns an empty sequence for rows without a key. In terminal mode a plain Ctrl+letter gains
// Shift, leaving Ctrl+letter for the device: Ctrl+F becomes Ctrl+Shift+F, while F12 and F1 stay as
// they are.
QKeySequence keyOf(const ActionRow& row, bool terminal)
{
    if (row.key.key() == Qt::Key_unknown)
        return {};
    const bool letter = row.key.key() >= Qt::Key_A && row.key.key() <= Qt::Key_Z;
    if (terminal && letter && row.key.keyboardModifiers() == Qt::ControlModifier)
        return QKeySequence(Qt::CTRL | Qt::SHIFT | row.key.key());
    return QKeySequence(row.key);
}

WindowActions::WindowActions(
    QWidget& window, AppliedSettings& settings, const std::map<std::string_view, QAction*>& borrowed)
    : QObject(&window)
    , rows_(windowActionRows())
{
    // Groups are keyed by the text of the exclusive name, so all rows of one `addChoices` call
    // land in one group.
    std::map<std::string_view, QActionGroup*> groups;
    for (const ActionRow& row : rows_) {
        QAction* action = nullptr;
        if (row.borrowed) {
            // `at` throws `std::out_of_range` when the window did not supply an action for a
            // borrowed name.
            action = borrowed.at(row.name);
        } else {
            action = new QAction(row.text != nullptr ? Words::tr(row.text) : QString(), &window);
            action->setObjectName(QString::fromLatin1(row.name));
            action->setCheckable(row.checkable);
            if (row.value >= 0)
                action->setData(row.value);
            // Actions with a key are added to the window with a window-wide context, so their
            // shortcuts work wherever the focus is. This includes quit and help, which appear in
            // no menu.
            if (row.key.key() != Qt::Key_unknown) {
                action->setShortcutContext(Qt::WindowShortcut);
                window.addAction(action);
            }
        }
        if (row.exclusive != nullptr) {
            QActionGroup*& group = groups[row.exclusive];
            if (group == nullptr) {
                group = new QActionGroup(this);
                group->setExclusive(true);
            }
            group->addAction(action);
        }
        if (row.set) {
            // Each item is a control of the panel (or a key) by another way:
            // all change the one setting.
            connect(action, &QAction::triggered, this, [&settings, &row](bool on) {
                // `row` refers into `rows_`, which is not changed after construction. The edit
                // leads to `applied`, which redraws every action through `show()`.
                settings.edit([&](KeptSettings& next) { row.set(next, on); });
            });
        }
        actions_.push_back(action);
    }
    connect(&settings, &AppliedSettings::applied, this, [this, &settings] { show(settings.current()); });
    // Shows the settings as they are now, since `applied` fires only on later changes.
    show(settings.current());
}

// Linear search by name. For choice rows, which share a name, it returns the first.
QAction* WindowActions::action(std::string_view name) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (name == rows_[i].name)
            return actions_[i];
    return nullptr;
}

// Walks the rows in table order, skipping those not meant for `where`. For example, the checksum
// and byte-order rows name the same submenu text with subsections 0 and 1. They form one submenu
// with a separator between them, while the line-ending rows open their own submenu.
void WindowActions::fill(QMenu& menu, ActionMenu where) const
{
    QMenu* into = &menu;
    const char* submenu = nullptr;
    int section = -1;
    int subsection = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ActionRow& row = rows_[i];
        if ((row.menus & where) == 0)
            continue;
        // Since `section` starts at -1, no separator comes before the first item. Clearing
        // `submenu` makes a submenu in a new section open afresh even if it repeats the text.
        if (section >= 0 && row.section != section) {
            menu.addSeparator();
            submenu = nullptr;
        }
        section = row.section;
        if (row.submenu == nullptr) {
            into = &menu;
            submenu = nullptr;
        } else if (submenu == nullptr || std::strcmp(submenu, row.submenu) != 0) {
            into = menu.addMenu(Words::tr(row.submenu));
            submenu = row.submenu;
            subsection = row.subsection;
        } else if (row.subsection != subsection) {
            into->addSeparator();
            subsection = row.subsection;
        }
        into->addAction(actions_[i]);
    }
}

// Applies only the functions a row has. Shortcuts are recomputed each time because terminal mode
// may have changed.
void WindowActions::show(const KeptSettings& settings)
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ActionRow& row = rows_[i];
        QAction* action = actions_[i];
        if (row.checked)
            action->setChecked(row.checked(settings));
        if (row.enabled)
            action->setEnabled(row.enabled(settings));
        if (row.label)
            action->setText(row.label(settings));
        if (row.key.key() != Qt::Key_unknown)
            action->setShortcut(keyOf(row, settings.console.terminal));
    }
}

} // namespace comdebug::ui
