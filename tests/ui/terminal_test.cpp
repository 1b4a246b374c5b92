// Terminal mode (终端模式) against a pseudo-terminal playing the device: the
// terminal view in the pane's place, what each key puts on the line, what
// stays the window's, selecting and pasting, and keys typed with the port
// closed.
#include "WindowFixture.h"

#include "FindBar.h"
#include "PtyDevice.h"
#include "Recorder.h"
#include "TerminalView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Turns text into the bytes expected on the line. Escape strings and UTF-8 literals keep their
// bytes as written.
Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Each test starts a shown, active window with the pseudo-terminal as its device and terminal mode
// given at start.
class Terminal : public WindowTest {
protected:
    void SetUp() override
    {
        StartOptions start;
        start.devices = {device.devicePath()};
        start.settings.give("--terminal").console.terminal = true;
        makeWindow(start);
        window->show();
        // Keys are sent to the focus widget, which exists only in an active window, so SetUp waits
        // until the window is active.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A key as the desktop delivers it: to whatever has the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
    {
        // With a null widget QTest delivers the key to the application's focus widget, so the test
        // checks focus routing as well as what the key sends.
        QTest::sendKeyEvent(QTest::Click, static_cast<QWidget*>(nullptr), key, text, modifiers);
    }
    void pick(const char* list, const QString& item) const
    {
        // The named item must exist in the list, or the list is left with no item selected.
        comboBox(list)->setCurrentIndex(comboBox(list)->findText(item));
    }
    TerminalView* term() const { return get<TerminalView>("terminalView"); }
    // The scrollback's and the screen's text, as the view copies it.
    QString termText() const
    {
        // Selecting all replaces any selection the test made, so tests that check the selection
        // click it away after using this.
        term()->selectAll();
        return term()->selectedText();
    }
    bool termShows(const QString& text) const
    {
        // Polls for up to 20 seconds, because the device's bytes reach the view asynchronously.
        return QTest::qWaitFor([&] { return termText().contains(text); }, 20000);
    }

    // Constructed before SetUp runs, so its path is ready for the start options.
    PtyDevice device;
};

TEST_F(Terminal, EachKeyGoesOutAsATerminalSendsIt)
{
    // What was typed never shows as a send: the device's echo shows it.
    action("showSentAction")->trigger();
    open();
    ASSERT_TRUE(term()->hasFocus()) << "opened in terminal mode, the terminal takes the keyboard";
    EXPECT_FALSE(pane()->isVisible());
    EXPECT_EQ(term()->geometry(), pane()->geometry());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Bytes sent;
    };
    // Keys that carry no text, whose bytes are produced from the key code alone.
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
        {Qt::Key_PageUp, {}, none, bytes("\x1b[5~")},
        {Qt::Key_F5, {}, none, bytes("\x1b[15~")},
        {Qt::Key_Up, Qt::ControlModifier, none, bytes("\x1b[1;5A")},
        {Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), bytes("\x1bx")},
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
    // Each key's bytes are read before the next key is pressed, so a wrong key cannot hide behind
    // a neighbour's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        press(c.key, c.modifiers, c.text);
        EXPECT_EQ(device.readExactly(c.sent.size(), 5s), c.sent);
    }
    // Ctrl+R went out as 0x12 and did not start the repeated send.
    EXPECT_FALSE(window->repeatSender().isRunning());
    EXPECT_TRUE(term()->hasFocus()) << "Tab went out, not to the next control";

    // The device's modes: application cursor keys.
    ASSERT_TRUE(device.writeAll("\x1b[?1h"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return term()->isCaughtUp() && term()->screen().changes() > 0; }, 20000));
    QTest::qWait(100);
    press(Qt::Key_Up);
    EXPECT_EQ(device.readExactly(3, 5s), bytes("\x1bOA"));

    // The page's choices for Enter and Backspace, and the pane's encoding.
    action("panelAction")->trigger();
    pick("enterList", QStringLiteral("CR LF"));
    pick("backspaceList", QStringLiteral("BS (0x08)"));
    comboBox("encodingList")->setCurrentIndex(comboBox("encodingList")->findText(QStringLiteral("GB18030")));
    term()->setFocus();
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    press(Qt::Key_Backspace, {}, QStringLiteral("\b"));
    press(Qt::Key_unknown, {}, QStringLiteral(u"中"));
    // Enter sends CR LF, Backspace sends 0x08, and the character goes out in two GB18030 bytes
    // instead of three UTF-8 bytes.
    EXPECT_EQ(device.readExactly(5, 5s), (Bytes {0x0D, 0x0A, 0x08, 0xD6, 0xD0}));
    // The device's text is read in the same encoding.
    ASSERT_TRUE(device.writeAll("\xd6\xd0\xce\xc4"));
    EXPECT_TRUE(termShows(QStringLiteral(u"中文")));
    // Only the Enter choice changes, so one LF byte is expected.
    pick("enterList", QStringLiteral("LF"));
    term()->setFocus();
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    EXPECT_EQ(device.readExactly(1, 5s), Bytes {0x0A});

    // What stays the view's and the window's: scrolling, zoom, F12.
    press(Qt::Key_PageUp, Qt::ShiftModifier);
    const QFont before = term()->font();
    press(Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="));
    EXPECT_EQ(pane()->zoom(), 1);
    EXPECT_GT(term()->font().pointSizeF(), before.pointSizeF());
    press(Qt::Key_F12);
    EXPECT_FALSE(window->keptSettings().panelShown);
    EXPECT_TRUE(device.readUntilQuiet(200ms).empty());
    EXPECT_TRUE(messages.empty());
    // 67 bytes from the table, 3 for the application-mode Up, 5 and then 1 from the page's
    // choices, totalling 76.
    EXPECT_EQ(window->session().counters().sentBytes, 76U) << "typed bytes are counted";
}

TEST_F(Terminal, ShowsTheDevicesScreenAndCopiesScreenAndScrollback)
{
    open();
    // Lines edited in place, as a terminal shows them.
    ASSERT_TRUE(device.writeAll("=> verxsion\b\b\b\b\b\x1b[Ksion\r\nabc\rXY\r\n"));
    ASSERT_TRUE(termShows(QStringLiteral("=> version\nXYc")));
    // 200 lines push the start of the output into the scrollback, so the copy has to join
    // scrollback and screen.
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(device.writeAll(flood));
    ASSERT_TRUE(termShows(QStringLiteral("line 199")));
    ASSERT_GT(term()->screen().scrollbackSize(), 0U);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is given known text first, so the check shows that the copy replaced it.
    clipboard->setText(QStringLiteral("before"));

    // Ctrl+Shift+A then Ctrl+Shift+C: the scrollback and the screen.
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copied = clipboard->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("=> version\nXYc\nline 0\n")))
        << copied.left(60).toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("\nline 199\n"))) << "no line lost between";
    // Lines are joined by single newlines, so a copy holding each line once has exactly one
    // newline fewer than the line count.
    EXPECT_EQ(copied.count(QLatin1Char('\n')), static_cast<qsizetype>(term()->screen().lineCount()) - 1)
        << "every line once";
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty()) << "a copy sends nothing";

    // Ctrl+C is the device's, selection or not.
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(device.readExactly(1, 5s), Bytes {0x03});
    EXPECT_EQ(clipboard->text(), copied);

    // A drag selects; the selection is the X selection too.
    term()->verticalScrollBar()->setValue(term()->verticalScrollBar()->maximum());
    const QSize cell = term()->cellSize();
    // ESC [2J clears the screen and ESC [1;1H moves to the top left, so "first second" sits in row
    // 0 from column 0.
    ASSERT_TRUE(device.writeAll("\x1b[2J\x1b[1;1Hfirst second"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return termText().contains(QStringLiteral("\nfirst second\n")); }, 20000));
    QWidget* area = term()->viewport();
    // The drag runs from column 6 to column 12, covering exactly "second". The extra pixel puts
    // each point inside its cell, not on the cell's edge.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(6 * cell.width() + 1, cell.height() / 2));
    QTest::mouseMove(area, QPoint(12 * cell.width() + 1, cell.height() / 2));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(12 * cell.width() + 1, cell.height() / 2));
    EXPECT_EQ(term()->selectedText(), QStringLiteral("second"));
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("second"));
    }
    // A double click in column 2 selects the whole word around it.
    QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(2 * cell.width(), cell.height() / 2));
    EXPECT_EQ(term()->selectedText(), QStringLiteral("first"));
}

TEST_F(Terminal, ATextLogKeepsTheTerminalsHistory)
{
    open();
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("console.log"));
    ASSERT_TRUE(window->recorder().startLog(path, false));
    // The edited line plus one line for each screen row, with the prompt after them, scrolls at
    // least the top two lines into the scrollback.
    std::string bytes = "=> verxsion\b\b\b\b\b\x1b[Ksion\r\n";
    for (int i = 0; i < term()->screen().rows(); ++i)
        bytes += "line " + std::to_string(i) + "\r\n";
    bytes += "=> ";
    ASSERT_TRUE(device.writeAll(bytes));
    ASSERT_TRUE(termShows(QStringLiteral("\n=>")));
    window->recorder().stopLog();
    // The screen goes in when the log ends, on the logger's thread.
    QString logged;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(path);
            logged = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            return logged.endsWith(QStringLiteral("=>\n"));
        },
        20000));
    // The log holds the lines as the screen ended up showing them, with the edit applied, not the
    // raw bytes.
    EXPECT_TRUE(logged.startsWith(QStringLiteral("=> version\nline 0\nline 1\n")))
        << logged.left(80).toStdString();
    EXPECT_TRUE(logged.endsWith(QStringLiteral("line %1\n=>\n").arg(term()->screen().rows() - 1)))
        << logged.right(80).toStdString();
}

TEST_F(Terminal, FindSearchesTheTerminalsTextScrollbackIncluded)
{
    open();
    // Twice the screen's rows of filler place "first Match" deep in the scrollback. The colour
    // codes around "last" must not break the search.
    std::string bytes = "first Match\r\n";
    for (int i = 0; i < 2 * term()->screen().rows(); ++i)
        bytes += "filler " + std::to_string(i) + "\r\n";
    bytes += "\x1b[31mlast\x1b[m 中match\r\n$ ";
    ASSERT_TRUE(device.writeAll(bytes));
    ASSERT_TRUE(termShows(QStringLiteral("\n$")));
    ASSERT_GT(term()->screen().scrollbackSize(), 1U);
    // A click takes the selection away.
    QTest::mouseClick(term()->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_FALSE(term()->hasSelection());

    // Ctrl+Shift+F opens the find bar from the terminal, since plain Ctrl+F goes to the device.
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    auto* bar = get<FindBar>("findBar");
    ASSERT_TRUE(bar->isVisible());
    // From what is in sight, wrapping round; in either case when asked.
    get<QToolButton>("findCase")->click();
    QTest::keyClicks(bar->queryField(), QStringLiteral("match"));
    // The search starts from what is in sight, so the first hit is the lower-case one near the
    // bottom and not the one in the scrollback.
    EXPECT_EQ(term()->selectedText(), QStringLiteral("match"));
    EXPECT_EQ(bar->status(), QString());
    // F3 wraps round from the bottom to "Match" in the scrollback and then returns to "match".
    // Shift+F3 walks the same two hits backwards.
    const struct {
        Qt::KeyboardModifiers modifiers;
        const char16_t* selected;
        bool scrolledBack; // the match is in the scrollback, brought into sight
    } steps[] = {
        {Qt::NoModifier, u"Match", true},
        {Qt::NoModifier, u"match", false},
        {Qt::ShiftModifier, u"Match", true},
        {Qt::ShiftModifier, u"match", false},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(QApplication::focusWidget(), bar->queryField());
        QTest::keyClick(bar->queryField(), Qt::Key_F3, step.modifiers);
        EXPECT_EQ(term()->selectedText(), QString::fromUtf16(step.selected));
        // A first visible line that lies inside the scrollback means the view scrolled back to
        // show the hit.
        EXPECT_EQ(term()->firstLineInSight() < static_cast<std::int64_t>(term()->screen().scrollbackSize()),
            step.scrolledBack);
    }
    // The query crosses from the CJK character into the Latin text of one line.
    bar->queryField()->setText(QStringLiteral(u"中m"));
    EXPECT_EQ(term()->selectedText(), QStringLiteral(u"中m"));
    QTest::keyClicks(bar->queryField(), QStringLiteral("x"));
    // Adding "x" makes the query match nothing, and the bar's status says so.
    EXPECT_EQ(bar->status(), U(u"无匹配"));
    // Over the terminal's lower edge however the window grows.
    get<QCheckBox>("resizableCheck")->click();
    window->resize(window->width() + 120, window->height() + 60);
    EXPECT_EQ(bar->geometry().bottom(), term()->geometry().bottom());
    EXPECT_EQ(bar->width(), term()->width());
    bar->queryField()->setFocus();
    // Escape closes the bar and gives the keyboard back to the terminal.
    QTest::keyClick(bar->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(term()->hasFocus());
}

TEST_F(Terminal, CtrlShiftLettersReachTheWindowsActions)
{
    open();
    ASSERT_TRUE(term()->hasFocus());
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(get<QWidget>("findBar")->isVisible()) << "Ctrl+Shift+F finds";
    term()->setFocus();
    // The save's dialog is what shows the key reached the window.
    bool dialogShown = false;
    QTimer::singleShot(100, window.get(), [&] {
        if (auto* dialog = QApplication::activeModalWidget()) {
            dialogShown = true;
            dialog->close();
        }
    });
    QTest::keyClick(term(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(dialogShown) << "Ctrl+Shift+S saves";
    // Ctrl+Shift+Z has no action, and it still must not fall through to the device.
    QTest::keyClick(term(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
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
    // Both the lone LF and the CR LF in the clipboard become a single CR each.
    QGuiApplication::clipboard()->setText(QStringLiteral(u"echo 中\nls -l\r\nexit"));
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    const Bytes pasted = bytes("echo \xE4\xB8\xAD\rls -l\rexit");
    EXPECT_EQ(device.readExactly(pasted.size(), 5s), pasted);
    // Shift+Insert pastes the same text as Ctrl+Shift+V.
    press(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(device.readExactly(pasted.size(), 5s), pasted);

    // Bracketed when the device asked for it, so a shell takes it as text.
    ASSERT_TRUE(device.writeAll("\x1b[?2004h"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return term()->isCaughtUp() && term()->screen().changes() > 0; }, 20000));
    QTest::qWait(100);
    QGuiApplication::clipboard()->setText(QStringLiteral("ls\n"));
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(device.readExactly(15, 5s), bytes("\x1b[200~ls\r\x1b[201~"));

    // Text an input method (pinyin) commits comes as no key press at all.
    ASSERT_TRUE(term()->testAttribute(Qt::WA_InputMethodEnabled));
    // Text still being composed sends nothing. Only the committed two characters go out, as 6
    // UTF-8 bytes.
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(term(), &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral(u"中文"));
    QApplication::sendEvent(term(), &committed);
    EXPECT_EQ(device.readExactly(6, 5s), (Bytes {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}));
    // The clipboard is filled again with text holding a character that ISO-8859-1 cannot encode.
    QGuiApplication::clipboard()->setText(QStringLiteral(u"echo 中\nls -l\r\nexit"));

    // A character the encoding lacks: nothing of the paste goes, and it is named.
    comboBox("encodingList")
        ->setCurrentIndex(comboBox("encodingList")->findText(QStringLiteral("ISO-8859-1")));
    term()->setFocus();
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The whole paste is held back, not just the character that cannot be encoded, and one message
    // names that character.
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty());
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral(u"中"))) << messages[0].text.toStdString();
}

// With the send entry focused, Return sends the entry's text the classic way (only its two bytes
// here, with no terminal CR) and leaves the text in the entry.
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
    // Focus on the button keeps the keys away from the terminal's own handling, so the window's
    // closed-port check is what answers them.
    button("portButton")->setFocus();
    // No space: the focused button would take it as a click.
    for (const char c : std::string_view("ls"))
        press(Qt::Key_unknown, {}, QString(QLatin1Char(c)));
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_Return, {}, QStringLiteral("\r"));
    // Three text keys, Ctrl+C and Return together produce one message.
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
    get<QRadioButton>("receiveText")->setChecked(true);
    open();
    ASSERT_TRUE(device.writeAll("abc"));
    ASSERT_TRUE(termShows(QStringLiteral("abc")));
    // The view's context menu must offer the terminal switch and the window-size action. The
    // helper reports whether the menu opened at all.
    const bool opened = withContextMenu(term()->viewport(), term()->rect().center(), [&](QMenu& menu) {
        const QList<QAction*> items = menu.actions();
        EXPECT_TRUE(items.contains(action("terminalAction")));
        EXPECT_TRUE(items.contains(action("windowSizeAction")));
    });
    EXPECT_TRUE(opened);
    // The menu took the keyboard while it was up.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(action("terminalAction")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("terminalCheck")->isChecked());
    // Switching off puts the classic pane back in place with the keyboard. The pane is read-only
    // and takes no input method.
    action("terminalAction")->trigger();
    EXPECT_FALSE(get<QCheckBox>("terminalCheck")->isChecked());
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_FALSE(term()->isVisible());
    EXPECT_TRUE(pane()->hasFocus());
    EXPECT_TRUE(paneText().contains(QStringLiteral("abc"))) << "the classic pane shows all that came";
    EXPECT_FALSE(pane()->testAttribute(Qt::WA_InputMethodEnabled)) << "a read-only pane takes no typing";
    press(Qt::Key_A, {}, QStringLiteral("a"));
    // With terminal mode off, Ctrl+A selects in the pane and sends nothing.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(device.readUntilQuiet(150ms).empty());
    EXPECT_TRUE(pane()->hasSelection()) << "Ctrl+A is the pane's select all again";

    // Switched on again, the screen is built from what came while off.
    ASSERT_TRUE(device.writeAll("\rX"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paneText().contains(QStringLiteral("X")); }, 20000));
    button("portButton")->setFocus();
    get<QCheckBox>("terminalCheck")->click();
    EXPECT_TRUE(term()->hasFocus()) << "switched on, the terminal takes the keyboard";
    // Grown with the window, in the hidden pane's place.
    const QSize classic = term()->size();
    get<QCheckBox>("resizableCheck")->click();
    window->resize(window->width() + 160, window->height() + 80);
    EXPECT_EQ(term()->geometry(), pane()->geometry());
    // The terminal grows by exactly what the window grew, 160 by 80.
    EXPECT_EQ(term()->size(), classic + QSize(160, 80));
    term()->setFocus();
    EXPECT_TRUE(termShows(QStringLiteral("Xbc")));
    press(Qt::Key_A, {}, QStringLiteral("a"));
    EXPECT_EQ(device.readExactly(1, 5s), bytes("a"));

    // 发送窗口大小 tells a shell the screen's size.
    action("windowSizeAction")->trigger();
    // The command is built from the screen's rows and columns and ends with CR, as a typed Enter
    // would.
    const std::string stty = "stty rows " + std::to_string(term()->screen().rows()) + " cols "
        + std::to_string(term()->screen().columns()) + "\r";
    EXPECT_EQ(device.readExactly(stty.size(), 5s), bytes(stty));
}

} // namespace
} // namespace comdebug::ui::testing
