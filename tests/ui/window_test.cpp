/*
 * Checks the main window as it comes up, and a few of its reactions, through WindowTest helpers
 * that find child widgets by object name. StartUp builds a window with no command-line ports
 * before each test. Tests that need a serial device make a PtyDevice, build a window that lists
 * its path as a port, and open it before writing bytes. The checks cover list contents and
 * defaults, captions and closed-state enabling, the font size against the HEX pane width, the
 * fixed size, footer labels, notifier teardown, the topmost toggle, and how command-line paths
 * join the port list.
 */
#include "ClassicControls.h"
#include "NotifierCheck.h"
#include "PtyDevice.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QWindow>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;

// The Base colour that the receive pane and the send entry must carry while the port is closed.
const QColor kGrey(224, 224, 224);

class StartUp : public WindowTest {
protected:
    // Each test in this suite starts from a freshly built window with no command-line ports.
    void SetUp() override { makeWindow(); }
};

TEST_F(StartUp, ListsHoldTheirItemsAndDefaults)
{
    // One row per list: leadingItems is compared whole when exact is set and only as a prefix
    // otherwise; selected and shown are the expected current index and text.
    struct Case {
        const char* list;
        QStringList leadingItems; // the port list may go on with devices found
        int selected;
        QString shown;
        bool exact;
    };
    // The baud row expects index 6, which counts 110 as 0 and lands on 9600; the port row is the
    // only one compared by prefix.
    const Case cases[] = {
        {"portList", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}, 0, "COM1", false},
        {"baudList",
            {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                "115200", "128000", "256000"},
            6, "9600", true},
        {"dataBitsList", {"5", "6", "7", "8"}, 3, "8", true},
        {"parityList", {U(u"无校验"), U(u"奇校验"), U(u"偶校验"), U(u"标志校验"), U(u"空格校验")}, 0,
            U(u"无校验"), true},
        {"stopBitsList", {"1", "1.5", "2"}, 0, "1", true},
    };
    for (const Case& c : cases) {
        QComboBox* list = comboBox(c.list);
        const QStringList items = itemsOf(list);
        // Found devices may follow the six fixed port names, so the port list cannot be compared
        // whole.
        if (c.exact)
            EXPECT_EQ(items, c.leadingItems) << c.list;
        else
            EXPECT_EQ(items.mid(0, c.leadingItems.size()), c.leadingItems) << c.list;
        EXPECT_EQ(list->currentIndex(), c.selected) << c.list;
        EXPECT_EQ(list->currentText(), c.shown) << c.list;
        // None of the lists takes typed values; each is a pick from its items.
        EXPECT_FALSE(list->isEditable()) << c.list;
    }
}

TEST_F(StartUp, ShowsTheClosedStateTopmost)
{
    EXPECT_EQ(window->windowTitle(),
        QStringLiteral(u"串口调试程序 V1.2 for Win9X/Me/NT/2000/XP/2003（Kestrune客户专用版）"));
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"√窗口置顶　"));
    // ASSERT rather than EXPECT, because the next line dereferences the native window handle.
    ASSERT_NE(window->windowHandle(), nullptr);
    // Topmost is read from the native window's flags, the same flags that the top button toggles
    // in a later test.
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // There is no maximize button, in keeping with the fixed size checked in another test.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window->windowIcon().isNull());

    struct Caption {
        const char* name;
        QString text;
    };
    const Caption captions[] = {
        {"sendButton", U(u"发　送")},
        {"clearButton", U(u"清空显示")},
        {"helpButton", U(u"使用帮助")},
        {"exitButton", U(u"退出程序")},
    };
    for (const Caption& c : captions)
        EXPECT_EQ(button(c.name)->text(), c.text) << c.name;
    EXPECT_EQ(get<QGroupBox>("settingsGroup")->title(), QStringLiteral(u"串行口设置"));
    EXPECT_EQ(get<QGroupBox>("receiveGroup")->title(), QStringLiteral(u"数据接收"));
    EXPECT_EQ(get<QGroupBox>("sendGroup")->title(), QStringLiteral(u"数据发送"));
    EXPECT_EQ(get<QGroupBox>("receiveModeGroup")->title(), QStringLiteral(u"接收数据显示方式"));
    EXPECT_EQ(get<QGroupBox>("sendModeGroup")->title(), QStringLiteral(u"发送数据输入方式"));
    // Both sides start in HEX mode and share one caption, even though the send side is an input
    // mode.
    for (const char* name : {"receiveHex", "sendHex"}) {
        EXPECT_TRUE(get<QRadioButton>(name)->isChecked()) << name;
        EXPECT_EQ(get<QRadioButton>(name)->text(), QStringLiteral(u"按 HEX 方式显示"));
    }
    for (const char* name : {"receiveText", "sendText"})
        EXPECT_EQ(get<QRadioButton>(name)->text(), QStringLiteral(u"按 ASCII 方式显示"));
    const std::pair<const char*, QString> settingLabels[]
        = {{"portLabel", U(u"串行口")}, {"baudLabel", U(u"波特率")}, {"dataBitsLabel", U(u"数据位")},
            {"parityLabel", U(u"校验位")}, {"stopBitsLabel", U(u"停止位")}};
    for (const auto& [name, text] : settingLabels)
        EXPECT_EQ(get<QLabel>(name)->text(), text) << name;

    for (const char* name : {"portList", "baudList", "dataBitsList", "parityList", "stopBitsList"})
        EXPECT_TRUE(comboBox(name)->isEnabled()) << name;
    // With the port closed, the pane, the send entry and the send button are disabled, the
    // settings lists are enabled, and the session has no reader.
    EXPECT_FALSE(pane()->isEnabled());
    EXPECT_FALSE(comboBox("sendEntry")->isEnabled());
    EXPECT_FALSE(button("sendButton")->isEnabled());
    EXPECT_TRUE(pane()->toPlainText().isEmpty());
    // The closed state also shows in colour: both text fields carry the grey base.
    EXPECT_EQ(pane()->palette().color(QPalette::Base), kGrey);
    EXPECT_EQ(comboBox("sendEntry")->palette().color(QPalette::Base), kGrey);
    EXPECT_FALSE(window->session().hasReader());
}

// The text fields take the largest size, 12 points at most, at which a HEX
// line of sixteen values shows whole beside the pane's vertical scroll bar,
// whatever monospaced font the machine has.
TEST_F(StartUp, TextFieldsAreMonospacedChineseAndAHexLineFitsThePane)
{
    // The pane's font sets the size that both text fields must share.
    const QFont font = pane()->font();
    EXPECT_LE(font.pointSizeF(), 12.0);
    EXPECT_TRUE(pane()->fitsHexLine(font));
    // Below the 12-point cap, half a point more must break the line, which proves the size is the
    // largest that fits; at exactly 12 the cap, not the width, decided.
    if (font.pointSizeF() < 12.0) {
        QFont larger = font;
        larger.setPointSizeF(font.pointSizeF() + 0.5);
        EXPECT_FALSE(pane()->fitsHexLine(larger)) << "a larger size would have fitted";
    }
    // Each field needs the pane's size, the same advance for Latin glyphs and 'M', and a glyph for
    // a CJK character.
    for (QWidget* field : {static_cast<QWidget*>(pane()), static_cast<QWidget*>(comboBox("sendEntry"))}) {
        const QFontInfo info(field->font());
        const QFontMetrics metrics(field->font());
        EXPECT_EQ(field->font().pointSizeF(), font.pointSizeF()) << field->objectName().toStdString();
        // HEX columns line up only when every Latin glyph is as wide as the next.
        for (const QChar c : QStringLiteral("iW0F .@"))
            EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('M')))
                << info.family().toStdString();
        // The family must hold CJK glyphs itself, so Chinese text does not fall back to a font
        // with other widths.
        EXPECT_TRUE(metrics.inFont(QChar(u'中'))) << info.family().toStdString();
    }

    // On screen, two full lines need no horizontal scrolling.
    PtyDevice device;
    // The start-up window has no device, so it is destroyed before a window that lists the pty
    // path as a port is built.
    window.reset();
    makeWindow({QString::fromStdString(device.devicePath())});
    window->show();
    // The scroll bars reflect real layout only once the window is exposed on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    open();
    // Thirty-two bytes cycle through F0 to FF and make two full sixteen-value lines; for example,
    // i = 17 gives 0xF0 + 1 = 0xF1.
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
    ASSERT_TRUE(device.writeAll(bytes));
    // Each value shows as two digits and a space, with CR LF after the sixteenth, so the second
    // line has no ending yet.
    ASSERT_TRUE(waitForPane(QStringLiteral("F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \r\n"
                                           "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ")));
    // A horizontal maximum of zero means no text runs past the visible width.
    EXPECT_EQ(pane()->horizontalScrollBar()->maximum(), 0) << "the last values hide behind the scroll bar";
}

// The classic window at its classic inner size, fixed, its controls side by
// side inside it (a HEX line fitting the pane is checked above, on screen).
TEST_F(StartUp, TheClassicControlsFitTheClassicSize)
{
    // 653 by 409 is the expected size, and equal minimum and maximum sizes pin it there.
    EXPECT_EQ(window->size(), QSize(653, 409));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    expectClassicControlsFit(*window, "at start");
}

TEST_F(StartUp, FooterLabelsCarryTheirFixedWordsColoursAndPointer)
{
    QLabel* credits = get<QLabel>("creditLabel");
    EXPECT_TRUE(credits->text().contains(QStringLiteral(u"　　　程序设计：")));
    EXPECT_EQ(credits->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(get<QLabel>("addressLabel")->text().startsWith(QStringLiteral(u"地址：")));
    EXPECT_TRUE(get<QLabel>("phoneLabel")->text().startsWith(QStringLiteral(u"电话：")));
    EXPECT_TRUE(get<QLabel>("phoneLabel")->text().contains(QStringLiteral(u"　　　传真：")));
    QLabel* web = get<QLabel>("webLink");
    QLabel* mail = get<QLabel>("mailLink");
    EXPECT_EQ(web->text(), QStringLiteral("https://www.kestrune.example/"));
    EXPECT_EQ(mail->text(), QStringLiteral("Email:support@kestrune.example"));
    EXPECT_EQ(mail->toolTip(), QStringLiteral(u"欢迎来信！"));
    EXPECT_FALSE(web->toolTip().isEmpty());
    // Both links share blue text and a pointing-hand cursor.
    for (QLabel* link : {web, mail}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
    // Neighbours on a line must not overlap, whatever the font gave them.
    EXPECT_LE(web->geometry().right(), mail->geometry().left());
    // The same left-to-right order holds for the mail link before the phone label, and for the
    // credits before the address label.
    EXPECT_LE(mail->geometry().right(), get<QLabel>("phoneLabel")->geometry().left());
    EXPECT_LE(credits->geometry().right(), get<QLabel>("addressLabel")->geometry().left());
}

TEST_F(StartUp, EachSocketNotifierGoesBeforeItsDescriptor)
{
    // The window's device watcher, the find bar's and the recorder's wakes,
    // with the window opened on a device and a search under way.
    PtyDevice device;
    makeWindow({QString::fromStdString(device.devicePath())});
    open();
    action("findAction")->trigger();
    get<QLineEdit>("findQuery")->setText(QStringLiteral("41"));
    // The check is made over the live window and read only after the reset, so what it counts
    // comes from the window's destruction.
    const comdebug::testing::NotifierCheck check(*window);
    window.reset();
    // At least three watched notifiers, and none reported as outliving its descriptor.
    EXPECT_GE(check.watched, 3);
    EXPECT_EQ(check.outlived, 0);
}

TEST_F(StartUp, TheTopButtonTogglesInPlace)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The geometry is saved so the toggle can be shown neither to move nor to resize the window.
    const QRect before = window->geometry();
    // The handle pointer is kept to show that the flags change on the same native window rather
    // than on a re-created one.
    QWindow* handle = window->windowHandle();
    button("topButton")->click();
    // The tick and the trailing full-width space appear only in the topmost state.
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"窗口置顶"));
    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    button("topButton")->click();
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"√窗口置顶　"));
    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowHandle(), handle) << "the window was not re-created";
    EXPECT_EQ(window->geometry(), before);
}

// Builds a bare MainWindow outside the fixture, passing two device paths and one name already in
// the fixed list.
TEST(PortList, DevicesFromTheCommandLineFollowAndTheFirstIsSelected)
{
    Workspace workspace;
    MainWindow window(
        workspace, {QStringLiteral("/dev/pts/77"), QStringLiteral("/dev/ttyUSB9"), QStringLiteral("COM2")});
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("portList"));
    const QStringList items = itemsOf(ports);
    // The fixed names stay first, COM2 is not added twice, and the device paths come last in the
    // given order.
    EXPECT_EQ(items.mid(0, 6), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(items.count(QStringLiteral("COM2")), 1) << "no second COM2";
    EXPECT_EQ(items.mid(items.size() - 2), QStringList({"/dev/pts/77", "/dev/ttyUSB9"}));
    // The first command-line path is selected instead of COM1.
    EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/pts/77"));

    // Dropping the list down reads it again, keeping the user's pick.
    ports->setCurrentIndex(2);
    // Removing item 5 (COM6) makes the list differ from a fresh read, so the popup's re-read shows
    // in the final comparison.
    ports->removeItem(5);
    ports->showPopup();
    ports->hidePopup();
    // The pick at index 2, COM3, survives the re-read.
    EXPECT_EQ(ports->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(itemsOf(ports), items);
}

} // namespace
} // namespace comdebug::ui::testing
