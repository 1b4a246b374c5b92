/*
 * Tests for the extension panel and the options it shares with the main window. F12 or the panel
 * action shows the panel, which widens the fixed-size window to the right without moving any
 * classic control; hiding it gives back the classic size. Each view option has a panel control and
 * a menu action, and both must stay in step with the pane and the kept settings. Further tests
 * cover the right-click menus, the traffic counters, the line error labels fed by an injected
 * source, and text being sent in the chosen encoding. The fixture's helpers look widgets up by
 * object name and build on the window fixture's makeWindow, pane, action and messages.
 */
#include "ConsoleGroup.h"
#include "ExtensionPanel.h"
#include "LineGroup.h"
#include "PtyDevice.h"
#include "RecordGroup.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <map>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;

// Size of the window while the panel is hidden; the literal 409 used below for the panel's height
// is this height.
const QSize kClassicSize(653, 409);

class Extensions : public WindowTest {
protected:
    ExtensionPanel* panel() const { return get<ExtensionPanel>("extensionPanel"); }
    QCheckBox* check(const char* name) const { return get<QCheckBox>(name); }
    // Several actions share the object name "encodingAction", so they are told apart by the
    // integer in their data; when none matches, this records a non-fatal failure and returns
    // nullptr.
    QAction* encodingAction(text::Encoding encoding) const
    {
        for (QAction* a : window->findChildren<QAction*>(QStringLiteral("encodingAction")))
            if (a->data().toInt() == static_cast<int>(encoding))
                return a;
        ADD_FAILURE() << "no action for encoding " << static_cast<int>(encoding);
        return nullptr;
    }
    // Activating the window and waiting for it lets key clicks and context menus reach it as they
    // would for a user.
    void showWindow()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Where every widget outside the panel sits, in window coordinates.
    std::map<QWidget*, QRect> classicGeometry() const
    {
        // Comparing two of these maps catches a control that moved or changed size, and also one
        // that appeared or vanished, because the keys are compared too.
        std::map<QWidget*, QRect> places;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Widgets hidden relative to the window are left out, so a page that is not showing
            // does not count.
            if (w != panel() && !panel()->isAncestorOf(w) && w->isVisibleTo(window.get()))
                places[w] = QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        }
        return places;
    }

    // The pane, the panel's controls and the menu's actions all show `view`.
    void expectInStep(const capture::ViewOptions& view, int lastGap, const char* step) const
    {
        // Labels every failure below with the step's name.
        SCOPED_TRACE(step);
        EXPECT_TRUE(pane()->options() == view);
        EXPECT_TRUE(window->keptSettings().view == view);
        EXPECT_EQ(window->keptSettings().lastFrameGapMs, lastGap);
        // A frame gap of 0 means framing is off; `lastGap` is the remembered gap, which the spin
        // box keeps showing but greys out while framing is off.
        const bool frames = view.frameGapMs > 0;
        EXPECT_EQ(check("timestampsCheck")->isChecked(), view.timestamps);
        EXPECT_EQ(check("framesCheck")->isChecked(), frames);
        EXPECT_EQ(get<QSpinBox>("frameGapSpin")->value(), lastGap);
        EXPECT_EQ(get<QSpinBox>("frameGapSpin")->isEnabled(), frames);
        EXPECT_EQ(check("showSentCheck")->isChecked(), view.showSent);
        EXPECT_EQ(
            comboBox("encodingList")->currentText(), QString::fromUtf16(text::labelOf(view.encoding).data()));
        EXPECT_EQ(check("hexCharsCheck")->isChecked(), view.hexChars);
        EXPECT_EQ(check("ansiCheck")->isChecked(), view.ansi);
        EXPECT_EQ(action("timestampsAction")->isChecked(), view.timestamps);
        EXPECT_EQ(action("framesAction")->isChecked(), frames);
        // The action's text carries the gap followed by a space, e.g. "分帧（20 毫秒）(&F)" for a gap of
        // 20.
        EXPECT_TRUE(action("framesAction")->text().contains(QStringLiteral("%1 ").arg(lastGap)))
            << action("framesAction")->text().toStdString();
        EXPECT_EQ(action("showSentAction")->isChecked(), view.showSent);
        EXPECT_EQ(action("hexCharsAction")->isChecked(), view.hexChars);
        EXPECT_EQ(action("ansiAction")->isChecked(), view.ansi);
        // The encoding actions act as one group: only the current encoding is checked.
        for (const text::Encoding encoding : text::kEncodings)
            EXPECT_EQ(encodingAction(encoding)->isChecked(), encoding == view.encoding);
    }
};

TEST_F(Extensions, PanelGrowsTheWindowToTheRightAndHidingGivesBackTheClassicWindow)
{
    makeWindow();
    showWindow();
    EXPECT_EQ(window->size(), kClassicSize);
    EXPECT_FALSE(panel()->isVisible());
    const std::map<QWidget*, QRect> before = classicGeometry();
    const QPoint corner = window->pos();

    // The shortcut works before any control has focus.
    QTest::keyClick(window.get(), Qt::Key_F12);
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_GT(panel()->width(), 0);
    // The panel adds only width: 653 plus the panel's width across, still 409 high.
    EXPECT_EQ(window->size(), QSize(kClassicSize.width() + panel()->width(), kClassicSize.height()));
    // Equal minimum and maximum sizes keep the window fixed in size after it grows.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "still fixed in size";
    // The panel starts where the classic window ended (x = 653) and takes its full height.
    EXPECT_EQ(panel()->geometry(), QRect(QPoint(kClassicSize.width(), 0), QSize(panel()->width(), 409)));
    // Where it was, unless the screen's edge moved it.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_EQ(window->y(), corner.y());
    // Only when the wider frame fits on screen: x stays the same, or is pulled left so that the
    // right edge meets the screen's. For example, with a screen right edge of 1919, a frame 1000
    // wide and x 1200, the expected x is min(1200, 920) = 920.
    if (window->frameGeometry().width() <= screen.width()) {
        EXPECT_EQ(window->x(), std::min(corner.x(), screen.right() + 1 - window->frameGeometry().width()));
    }
    EXPECT_EQ(classicGeometry(), before) << "a classic control moved or changed size";
    // Nothing of the panel is cut short to fit the classic height, whichever
    // page shows.
    auto* pages = get<QTabWidget>("sendTabs");
    // The panel's three groups are hosted as the send tabs' pages 3 to 5, after the three classic
    // pages.
    ASSERT_EQ(pages->count(), 6);
    EXPECT_EQ(pages->tabText(3), U(u"线路"));
    EXPECT_EQ(pages->widget(3), panel()->lineGroup());
    EXPECT_EQ(pages->tabText(4), U(u"终端"));
    EXPECT_EQ(pages->widget(4), panel()->consoleGroup());
    EXPECT_EQ(pages->tabText(5), U(u"记录"));
    EXPECT_EQ(pages->widget(5), panel()->recordGroup());
    // Each page is shown in turn and events are processed so its layout settles. Every visible
    // child must then lie inside the panel and be at least as tall as its minimum size hint.
    for (int page = 0; page < pages->count(); ++page) {
        SCOPED_TRACE(pages->tabText(page).toStdString());
        pages->setCurrentIndex(page);
        QCoreApplication::processEvents();
        EXPECT_EQ(panel()->height(), 409);
        for (QWidget* w : panel()->findChildren<QWidget*>()) {
            // Children named "qt_…" and children of a combo box belong to a control's own make-up
            // and are not laid out by the panel.
            if (!w->isVisibleTo(panel()) || w->objectName().startsWith(QStringLiteral("qt_"))
                || qobject_cast<QComboBox*>(w->parentWidget()) != nullptr)
                continue; // the inner parts of a control, an editable list's entry too
            EXPECT_TRUE(panel()->rect().contains(QRect(w->mapTo(panel(), QPoint(0, 0)), w->size())))
                << w->objectName().toStdString();
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->objectName().toStdString();
        }
    }
    pages->setCurrentIndex(0);
    EXPECT_TRUE(action("panelAction")->isChecked());
    EXPECT_EQ(action("panelAction")->shortcut(), QKeySequence(Qt::Key_F12));

    // Hiding through the action must restore exactly the fixed classic size and the geometry of
    // every classic control.
    action("panelAction")->trigger();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(window->size(), kClassicSize);
    EXPECT_EQ(window->minimumSize(), kClassicSize);
    EXPECT_EQ(window->maximumSize(), kClassicSize);
    EXPECT_EQ(classicGeometry(), before);

    // The key goes to a child widget, so the shortcut must work at window scope rather than only
    // on the window itself.
    QTest::keyClick(get("sendEntry"), Qt::Key_F12);
    EXPECT_TRUE(panel()->isVisible()) << "F12 works wherever the focus is";
}

// Each option has two faces, the panel's control and the menu's action:
// whichever the user takes, both show the new value and the pane has it.
TEST_F(Extensions, PanelControlsAndMenuActionsAreOneSetting)
{
    makeWindow();
    // A default ViewOptions is what a new window shows; the gap starts at the default frame gap.
    capture::ViewOptions view;
    int gap = capture::kDefaultFrameGapMs;
    expectInStep(view, gap, "at start");

    // `act` drives one face of an option; `expect` applies the same change to the expected view
    // and gap, which are then checked on every face.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<void()> expect;
    };
    // The steps run in order and build on one another. The second step expects a gap of 20 as the
    // default. Framing is then turned off with 150 kept as the last gap, and turned back on at
    // 150.
    const Step steps[] = {
        {"panel: timestamps on", [&] { check("timestampsCheck")->click(); }, [&] { view.timestamps = true; }},
        {"menu: frames on, at the default gap", [&] { action("framesAction")->trigger(); },
            [&] { view.frameGapMs = 20; }},
        {"panel: a gap of 150 ms", [&] { get<QSpinBox>("frameGapSpin")->setValue(150); },
            [&] { view.frameGapMs = gap = 150; }},
        {"menu: frames off, the gap kept", [&] { action("framesAction")->trigger(); },
            [&] { view.frameGapMs = 0; }},
        {"panel: frames on again, at the last gap", [&] { check("framesCheck")->click(); },
            [&] { view.frameGapMs = 150; }},
        {"panel: GB18030", [&] { comboBox("encodingList")->setCurrentIndex(1); },
            [&] { view.encoding = text::Encoding::Gb18030; }},
        {"menu: ISO-8859-1", [&] { encodingAction(text::Encoding::Latin1)->trigger(); },
            [&] { view.encoding = text::Encoding::Latin1; }},
        {"menu: show sent", [&] { action("showSentAction")->trigger(); }, [&] { view.showSent = true; }},
        {"panel: HEX characters", [&] { check("hexCharsCheck")->click(); }, [&] { view.hexChars = true; }},
        {"panel: ANSI", [&] { check("ansiCheck")->click(); }, [&] { view.ansi = true; }},
        {"menu: ANSI off", [&] { action("ansiAction")->trigger(); }, [&] { view.ansi = false; }},
        {"menu: timestamps off", [&] { action("timestampsAction")->trigger(); },
            [&] { view.timestamps = false; }},
    };
    for (const Step& step : steps) {
        step.act();
        step.expect();
        expectInStep(view, gap, step.what);
    }
}

// The pseudo-terminal gives the window a real device path to open.
TEST_F(Extensions, RightClickMenus)
{
    PtyDevice device;
    makeWindow({QString::fromStdString(device.devicePath())});
    showWindow();
    QWidget* viewport = pane()->viewport();
    const QPoint inPane = viewport->rect().center();

    QStringList encodings;
    // Flattens a menu's top level into its texts, with "-" for a separator. As a side effect it
    // fills `encodings` with each submenu's entries, marking the checked one with "*"; the list is
    // cleared on every call, so it holds what the last call saw.
    const auto itemsOf = [&encodings](const QMenu& menu) {
        QStringList texts;
        encodings.clear();
        for (QAction* a : menu.actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->menu() != nullptr)
                for (QAction* e : a->menu()->actions())
                    encodings << e->text() + (e->isChecked() ? QStringLiteral("*") : QString());
        }
        return texts;
    };

    // A closed port's pane is disabled: the window offers its items there.
    QStringList closedItems;
    // Captured while the port is closed and the pane disabled, for comparison with the open port's
    // menu.
    ASSERT_TRUE(withContextMenu(viewport, inPane, [&](QMenu& menu) { closedItems = itemsOf(menu); }));

    open();
    ASSERT_TRUE(pane()->isEnabled());
    QStringList texts;
    ASSERT_TRUE(withContextMenu(viewport, inPane, [&](QMenu& menu) {
        texts = itemsOf(menu);
        // Picked from the menu, an option reaches the panel.
        action("hexCharsAction")->trigger();
    }));
    // Twenty items: the pane's own edit items at 0 to 2, separators at 3 and 5, find at 4, six
    // view options at 6 to 11, the mode, save and log items at 12 to 18, and the panel toggle at
    // 19.
    ASSERT_EQ(texts.size(), 20) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral(u"复制")));
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral(u"全选")));
    EXPECT_EQ(texts[3], QStringLiteral("-"));
    EXPECT_EQ(texts[4], QStringLiteral(u"查找…"));
    EXPECT_EQ(texts[5], QStringLiteral("-"));
    EXPECT_EQ(texts.mid(6, 6),
        QStringList({U(u"显示时间戳(&T)"), U(u"分帧（20 毫秒）(&F)"), U(u"显示发送数据(&S)"),
            U(u"HEX 同时显示字符(&H)"), U(u"ANSI 控制序列(&N)"), U(u"文本编码(&E)")}));
    EXPECT_EQ(texts.mid(12, 7),
        QStringList({QStringLiteral("-"), U(u"终端模式(&M)"), U(u"发送窗口大小(&W)"), QStringLiteral("-"),
            U(u"保存接收数据(&V)…"), U(u"记录到文件(&L)"), QStringLiteral("-")}));
    EXPECT_EQ(texts[19], QStringLiteral(u"扩展功能(&X)"));
    // The closed port's menu is the open one without the leading edit items and their separator.
    EXPECT_EQ(closedItems, texts.mid(4));
    // UTF-8 is the encoding checked in a new window.
    EXPECT_EQ(encodings, QStringList({"UTF-8*", "GB18030", "Big5", "ISO-8859-1"}));
    EXPECT_TRUE(check("hexCharsCheck")->isChecked());
    // The items with a key show it; 查找… picked there opens the find bar.
    int keyed = 0;
    ASSERT_TRUE(withContextMenu(viewport, inPane, [&](QMenu& menu) {
        for (QAction* a : menu.actions()) {
            if (a->text() == U(u"保存接收数据(&V)…")) {
                EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
                ++keyed;
            } else if (a->text() == U(u"查找…")) {
                EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
                ++keyed;
                a->trigger();
            }
        }
    }));
    EXPECT_EQ(keyed, 2);
    EXPECT_TRUE(get<QWidget>("findBar")->isVisible());

    // The window's background: only the panel. A control's own click: nothing.
    QStringList background;
    const QPoint bare(4, 4);
    // (4, 4) is bare background; the assertion guards against a layout change putting a control
    // there.
    ASSERT_EQ(window->childAt(bare), nullptr);
    ASSERT_TRUE(withContextMenu(window.get(), bare, [&](QMenu& menu) {
        background = itemsOf(menu);
        action("panelAction")->trigger();
    }));
    EXPECT_EQ(background, QStringList({U(u"扩展功能(&X)")}));
    EXPECT_TRUE(panel()->isVisible());
    QPushButton* help = button("helpButton");
    // withContextMenu returns false here: the button's own right click opens no menu.
    EXPECT_FALSE(withContextMenu(help, help->rect().center(), [](QMenu&) {}));
}

TEST_F(Extensions, CountersShowWhatTheSessionCounted)
{
    PtyDevice device;
    makeWindow({QString::fromStdString(device.devicePath())});
    showWindow();
    // The panel is shown first so its counter labels are visible while the traffic flows.
    action("panelAction")->trigger();
    open();
    ASSERT_TRUE(window->session().isOpen());
    const auto label = [this](const char* name) { return get<QLabel>(name)->text(); };
    EXPECT_EQ(label("receivedBytesCount"), QStringLiteral("0"));

    // 1000 bytes of 0x41 written from the device side; the label must reach "1000" within 20 s.
    ASSERT_TRUE(device.writeAll(std::vector<std::uint8_t>(1000, 0x41)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("receivedBytesCount") == QStringLiteral("1000"); }, 20000))
        << label("receivedBytesCount").toStdString();
    // The entry "01 02 03" in HEX mode sends three bytes.
    sendText(QStringLiteral("01 02 03"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return label("sentBytesCount") == QStringLiteral("3"); }, 20000));
    const session::Traffic::Counts counts = window->session().counters();
    EXPECT_GE(counts.receivedFrames, 1U);
    // The frame count can still change as the gap closes frames, so the label is waited on rather
    // than compared once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return label("receivedFramesCount")
                == QString::number(window->session().counters().receivedFrames);
        },
        20000));

    // Resetting zeroes the session's counts and all three labels at once, and shows no message.
    button("resetCountersButton")->click();
    EXPECT_EQ(window->session().counters(), session::Traffic::Counts {});
    for (const char* name : {"receivedBytesCount", "sentBytesCount", "receivedFramesCount"})
        EXPECT_EQ(label(name), QStringLiteral("0")) << name;
    EXPECT_TRUE(messages.empty());
}

// The line's error counts come from their own source with each refresh,
// and say when there are none to show.
TEST(ExtensionPanelAlone, LineErrorsShowTheCountsOrWhyThereAreNone)
{
    // A panel on its own, with no window or port behind it.
    ExtensionPanel panel;
    const char* const names[] = {"overrunsCount", "parityErrorsCount", "framingErrorsCount", "breaksCount"};
    const auto shown = [&panel, &names] {
        QStringList texts;
        for (const char* name : names) {
            auto* label = panel.findChild<QLabel*>(QString::fromLatin1(name));
            // A missing label shows as "(missing)", so the comparison names the problem instead of
            // crashing.
            texts << (label != nullptr ? label->text() : QStringLiteral("(missing)"));
        }
        return texts;
    };
    // Before any source is set, every count shows "—".
    EXPECT_EQ(shown(), QStringList(4, U(u"—"))) << "no port open at start";

    comm::LineErrorReading reading;
    int reads = 0;
    // The source captures `reading` by reference, so each case's edits to it are what the next
    // refresh reads; `reads` counts the calls.
    panel.setLineErrorsSource([&] {
        ++reads;
        return reading;
    });
    struct Case {
        comm::LineStatus status;
        QStringList expected;
    };
    const Case cases[] = {
        {comm::LineStatus::Ok, {"7", "0", "12", "4294967296"}},
        {comm::LineStatus::NotAvailable, QStringList(4, U(u"不可用"))},
        {comm::LineStatus::Closed, QStringList(4, U(u"—"))},
        {comm::LineStatus::Gone, QStringList(4, U(u"—"))},
        {comm::LineStatus::Failed, QStringList(4, U(u"—"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        reading.outcome.status = c.status;
        // Non-Ok cases get zero counts, so the expected "—" cannot come from the numbers
        // themselves.
        reading.counts = c.status == comm::LineStatus::Ok
            ? comm::LineErrorCounts {7, 0, 12, std::uint64_t {1} << 32}
            : comm::LineErrorCounts {};
        const int before = reads;
        panel.refreshCounts();
        // Each refresh asks the source exactly once.
        EXPECT_EQ(reads, before + 1);
        EXPECT_EQ(shown(), c.expected);
    }
}

// The encoding chosen for the pane is also what the ASCII send mode writes.
TEST_F(Extensions, TextIsSentInTheChosenEncodingOrRefusedNamingTheCharacter)
{
    PtyDevice device;
    makeWindow({QString::fromStdString(device.devicePath())});
    open();
    // ASCII send mode, so the entry's characters are encoded rather than read as HEX.
    get<QRadioButton>("sendText")->setChecked(true);
    struct Case {
        text::Encoding encoding;
        const char16_t* entry;
        std::vector<std::uint8_t> sent; // empty: refused
    };
    // UTF-8 and the two Chinese encodings each write 中 as their own bytes, and Latin-1 writes é as
    // one byte. The euro sign has no Latin-1 byte, so "a€" is refused as a whole.
    const Case cases[] = {
        {text::Encoding::Utf8, u"中", {0xE4, 0xB8, 0xAD}},
        {text::Encoding::Gb18030, u"中", {0xD6, 0xD0}},
        {text::Encoding::Big5, u"中", {0xA4, 0xA4}},
        {text::Encoding::Latin1, u"é", {0xE9}},
        {text::Encoding::Latin1, u"a€", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        // The menu action picks the encoding for both the pane and sending.
        encodingAction(c.encoding)->trigger();
        messages.clear();
        sendText(U(c.entry));
        if (c.sent.empty()) {
            // A refusal is one information message naming the character as U+20AC; the 200 ms of
            // quiet on the device shows that not even the "a" was written.
            ASSERT_EQ(messages.size(), 1U);
            EXPECT_EQ(messages[0].icon, QMessageBox::Information);
            EXPECT_TRUE(messages[0].text.contains(QStringLiteral("U+20AC")))
                << messages[0].text.toStdString();
            EXPECT_TRUE(device.readUntilQuiet(std::chrono::milliseconds(200)).empty());
        } else {
            EXPECT_TRUE(messages.empty());
            // Reads exactly the expected number of bytes, waiting up to 20 s, and compares them
            // byte for byte.
            EXPECT_EQ(device.readExactly(c.sent.size(), std::chrono::seconds(20)), c.sent);
        }
    }
}

} // namespace
} // namespace comdebug::ui::testing
