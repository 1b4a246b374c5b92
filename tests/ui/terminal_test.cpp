// Keys sent as typed (终端模式) against a pseudo-terminal playing the device:
// what each key puts on the line, what stays the pane's, pasting, and keys
// typed with the port closed.
#include "WindowFixture.h"

#include "PtyDevice.h"

#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

class Terminal : public WindowTest {
protected:
    void SetUp() override
    {
        StartOptions start;
        start.devices = {device.devicePath()};
        start.settings.give("--terminal").console.terminal = true;
        makeWindow(start);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A key as the desktop delivers it: to whatever has the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
    {
        QTest::sendKeyEvent(QTest::Click, static_cast<QWidget*>(nullptr), key, text, modifiers);
    }
    void pick(const char* list, const QString& item) const
    {
        comboBox(list)->setCurrentIndex(comboBox(list)->findText(item));
    }

    PtyDevice device;
};

TEST_F(Terminal, EachKeyGoesOutAsATerminalSendsIt)
{
    // What was typed never shows as a send: the device's echo shows it.
    action("showSentAction")->trigger();
    open();
    ASSERT_TRUE(pane()->hasFocus()) << "opened in terminal mode, the pane takes the keyboard";
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Bytes sent;
    };
    const QString none;
    const Case cases[] = {
        {Qt::Key_L, {}, QStringLiteral("l"), bytes("l")},
        {Qt::Key_Space, {}, QStringLiteral(" "), bytes(" ")},
        {Qt::Key_Bar, Qt::ShiftModifier, QStringLiteral("|"), bytes("|")},
        {Qt::Key_unknown, {}, QStringLiteral(u"中"), {0xE4, 0xB8, 0xAD}},
        {Qt::Key_Return, {}, QStringLiteral("\r"), {0x0D}},
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), {0x0D}},
        {Qt::Key_Backspace, {}, QStringLiteral("\b"), {0x7F}},
        {Qt::Key_Tab, {}, QStringLiteral("\t"), {0x09}},
        {Qt::Key_Backtab, Qt::ShiftModifier, none, bytes("\x1b[Z")},
        {Qt::Key_Escape, {}, QStringLiteral("\x1b"), {0x1B}},
        {Qt::Key_Up, {}, none, bytes("\x1b[A")},
        {Qt::Key_Down, Qt::KeypadModifier, none, bytes("\x1b[B")},
        {Qt::Key_Right, {}, none, bytes("\x1b[C")},
        {Qt::Key_Left, {}, none, bytes("\x1b[D")},
        {Qt::Key_Home, {}, none, bytes("\x1b[H")},
        {Qt::Key_End, {}, none, bytes("\x1b[F")},
        {Qt::Key_Delete, {}, none, bytes("\x1b[3~")},
        {Qt::Key_Insert, {}, none, bytes("\x1b[2~")},
        // Ctrl+A selects all in the pane, Ctrl+R starts the repeated send in
        // the window: both give way.
        {Qt::Key_A, Qt::ControlModifier, none, {0x01}},
        {Qt::Key_R, Qt::ControlModifier, none, {0x12}},
        {Qt::Key_Z, Qt::ControlModifier, none, {0x1A}},
        {Qt::Key_C, Qt::ControlModifier, none, {0x03}},
        // Find, save, paste and quit outside terminal mode: here the device's
        // (Ctrl+S is its XOFF).
        {Qt::Key_F, Qt::ControlModifier, none, {0x06}},
        {Qt::Key_S, Qt::ControlModifier, none, {0x13}},
        {Qt::Key_V, Qt::ControlModifier, none, {0x16}},
        {Qt::Key_Q, Qt::ControlModifier, none, {0x11}},
        {Qt::Key_BracketLeft, Qt::ControlModifier, none, {0x1B}},
        {Qt::Key_Backslash, Qt::ControlModifier, none, {0x1C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        press(c.key, c.modifiers, c.text);
        EXPECT_EQ(device.readExactly(c.sent.size(), 5s), c.sent);
    }
    EXPECT_FALSE(window->repeatSender().isRunning());
    EXPECT_TRUE(pane()->hasFocus()) << "Tab went out, not to the next control";

    // The page's choices for Enter and Backspace, and the pane's encoding.
    action("panelAction")->trigger();
    pick("enterList", QStringLiteral("CR LF"));
    pick("backspaceList", QStringLiteral("BS (0x08)"));
    comboBox("encodingList")->setCurrentIndex(comboBox("encodingList")->findText(QStringLiteral("GB18030")));
    pane()->setFocus();
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    press(Qt::Key_Backspace, {}, QStringLiteral("\b"));
    press(Qt::Key_unknown, {}, QStringLiteral(u"中"));
    EXPECT_EQ(device.readExactly(5, 5s), (Bytes {0x0D, 0x0A, 0x08, 0xD6, 0xD0}));
    pick("enterList", QStringLiteral("LF"));
    pane()->setFocus();
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    EXPECT_EQ(device.readExactly(1, 5s), Bytes {0x0A});

    // What stays the pane's and the window's: scrolling, selecting, zoom, F12.
    press(Qt::Key_PageUp);
    press(Qt::Key_Left, Qt::ShiftModifier);
    press(Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="));
    EXPECT_EQ(pane()->zoom(), 1);
    press(Qt::Key_F12);
    EXPECT_FALSE(window->keptSettings().panelShown);
    EXPECT_TRUE(device.readUntilQuiet(200ms).empty());
    EXPECT_TRUE(messages.empty());
    QTest::qWait(100);
    EXPECT_EQ(paneText(), QString());
    EXPECT_EQ(window->session().counters().sentBytes, 56U) << "typed bytes are counted";
}

TEST_F(Terminal, CtrlShiftCCopiesCtrlCInterruptsEvenOverASelection)
{
    get<QRadioButton>("receiveText")->setChecked(true);
    open();
    ASSERT_TRUE(device.writeAll("hello\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paneText().contains(QStringLiteral("hello")); }, 20000));
    pane()->setFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    const std::int64_t line = pane()->lineCount() - 2; // hello, then the empty line after its CR LF

    pane()->setSelection({line, 1}, {line, 5});
    ASSERT_EQ(QApplication::focusWidget(), pane());
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("ello"));
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty()) << "a copy sends nothing";

    pane()->setSelection({line, 0}, {line, 3});
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(device.readExactly(1, 5s), Bytes {0x03});
    EXPECT_EQ(clipboard->text(), QStringLiteral("ello")) << "Ctrl+C is the device's, selection or not";

    pane()->setSelection({line, 2}, {line, 2});
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty()) << "Ctrl+Shift+C never interrupts";
}

TEST_F(Terminal, CtrlShiftLettersReachTheWindowsActions)
{
    open();
    ASSERT_TRUE(pane()->hasFocus());
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(get<QWidget>("findBar")->isVisible()) << "Ctrl+Shift+F finds";
    pane()->setFocus();
    // The save's dialog is what shows the key reached the window.
    bool dialogShown = false;
    QTimer::singleShot(100, window.get(), [&] {
        if (auto* dialog = QApplication::activeModalWidget()) {
            dialogShown = true;
            dialog->close();
        }
    });
    QTest::keyClick(pane(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(dialogShown) << "Ctrl+Shift+S saves";
    QTest::keyClick(pane(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty()) << "no Ctrl+Shift+letter goes to the device";

    // The menus show the keys that work; outside terminal mode the plain ones.
    const auto keys = [this] {
        QStringList shown;
        for (const char* name : {"findAction", "saveAction", "repeatAction", "quitAction"})
            shown << action(name)->shortcut().toString();
        return shown;
    };
    EXPECT_EQ(keys(), QStringList({"Ctrl+Shift+F", "Ctrl+Shift+S", "Ctrl+Shift+R", "Ctrl+Shift+Q"}));
    action("terminalAction")->trigger();
    EXPECT_EQ(keys(), QStringList({"Ctrl+F", "Ctrl+S", "Ctrl+R", "Ctrl+Q"}));
}

TEST_F(Terminal, APasteOrAnInputMethodSendsItsTextLineBreaksAsEnter)
{
    open();
    QGuiApplication::clipboard()->setText(QStringLiteral(u"echo 中\nls -l\r\nexit"));
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    const Bytes pasted = bytes("echo \xE4\xB8\xAD\rls -l\rexit");
    EXPECT_EQ(device.readExactly(pasted.size(), 5s), pasted);
    press(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(device.readExactly(pasted.size(), 5s), pasted);

    // Text an input method (pinyin) commits comes as no key press at all.
    ASSERT_TRUE(pane()->testAttribute(Qt::WA_InputMethodEnabled));
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(pane(), &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral(u"中文"));
    QApplication::sendEvent(pane(), &committed);
    EXPECT_EQ(device.readExactly(6, 5s), (Bytes {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}));

    // A character the encoding lacks: nothing of the paste goes, and it is named.
    comboBox("encodingList")
        ->setCurrentIndex(comboBox("encodingList")->findText(QStringLiteral("ISO-8859-1")));
    pane()->setFocus();
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty());
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral(u"中"))) << messages[0].text.toStdString();
}

TEST_F(Terminal, TheSendEntryKeepsItsKeys)
{
    get<QRadioButton>("sendText")->setChecked(true);
    open();
    QLineEdit* edit = entryBox()->lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ok"));
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    EXPECT_EQ(device.readUntilQuiet(200ms), bytes("ok"));
    EXPECT_EQ(edit->text(), QStringLiteral("ok"));
}

TEST_F(Terminal, KeysWithThePortClosedAreToldOnce)
{
    button("portButton")->setFocus();
    // No space: the focused button would take it as a click.
    for (const char c : std::string_view("ls"))
        press(Qt::Key_unknown, {}, QString(QLatin1Char(c)));
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, U(u"请先打开串行口！"));

    // Once for each time the port is closed.
    open();
    open();
    button("portButton")->setFocus();
    press(Qt::Key_unknown, {}, QStringLiteral("x"));
    press(Qt::Key_unknown, {}, QStringLiteral("y"));
    EXPECT_EQ(messages.size(), 2U);

    // Without terminal mode a key is nobody's concern.
    action("terminalAction")->trigger();
    open();
    open();
    button("portButton")->setFocus();
    press(Qt::Key_unknown, {}, QStringLiteral("x"));
    EXPECT_EQ(messages.size(), 2U);
}

TEST_F(Terminal, TheMenuItemSwitchesItAndTheKeysFollow)
{
    open();
    ASSERT_TRUE(device.writeAll("abc"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paneText().isEmpty(); }, 20000));
    const bool opened = withContextMenu(pane(), pane()->rect().center(), [&](QMenu& menu) {
        const QList<QAction*> items = menu.actions();
        EXPECT_TRUE(items.contains(action("terminalAction")));
    });
    EXPECT_TRUE(opened);
    // The menu took the keyboard while it was up.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(action("terminalAction")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("terminalCheck")->isChecked());
    action("terminalAction")->trigger();
    EXPECT_FALSE(get<QCheckBox>("terminalCheck")->isChecked());
    EXPECT_FALSE(pane()->testAttribute(Qt::WA_InputMethodEnabled)) << "a read-only pane takes no typing";
    pane()->setFocus();
    press(Qt::Key_A, {}, QStringLiteral("a"));
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty());
    EXPECT_TRUE(pane()->hasSelection()) << "Ctrl+A is the pane's select all again";

    button("portButton")->setFocus();
    get<QCheckBox>("terminalCheck")->click();
    EXPECT_TRUE(pane()->hasFocus()) << "switched on, the pane takes the keyboard";
    press(Qt::Key_A, {}, QStringLiteral("a"));
    EXPECT_EQ(device.readExactly(1, 5s), bytes("a"));
}

} // namespace
} // namespace comdebug::ui::testing
