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

const QColor kGrey(224, 224, 224);

class StartUp : public WindowTest {
protected:
    void SetUp() override { makeWindow(); }
};

TEST_F(StartUp, ListsHoldTheirItemsAndDefaults)
{
    struct Case {
        const char* list;
        QStringList leadingItems; // the port list may go on with devices found
        int selected;
        QString shown;
        bool exact;
    };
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
        if (c.exact)
            EXPECT_EQ(items, c.leadingItems) << c.list;
        else
            EXPECT_EQ(items.mid(0, c.leadingItems.size()), c.leadingItems) << c.list;
        EXPECT_EQ(list->currentIndex(), c.selected) << c.list;
        EXPECT_EQ(list->currentText(), c.shown) << c.list;
        EXPECT_FALSE(list->isEditable()) << c.list;
    }
}

TEST_F(StartUp, ShowsTheClosedStateTopmost)
{
    EXPECT_EQ(window->windowTitle(),
        QStringLiteral(u"串口调试程序 V1.2 for Win9X/Me/NT/2000/XP/2003（Kestrune客户专用版）"));
    EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"√窗口置顶　"));
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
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
    EXPECT_FALSE(pane()->isEnabled());
    EXPECT_FALSE(comboBox("sendEntry")->isEnabled());
    EXPECT_FALSE(button("sendButton")->isEnabled());
    EXPECT_TRUE(pane()->toPlainText().isEmpty());
    EXPECT_EQ(pane()->palette().color(QPalette::Base), kGrey);
    EXPECT_EQ(comboBox("sendEntry")->palette().color(QPalette::Base), kGrey);
    EXPECT_FALSE(window->session().hasReader());
}

// The text fields take the largest size, 12 points at most, at which a HEX
// line of sixteen values shows whole beside the pane's vertical scroll bar,
// whatever monospaced font the machine has.
TEST_F(StartUp, TextFieldsAreMonospacedChineseAndAHexLineFitsThePane)
{
    const QFont font = pane()->font();
    EXPECT_LE(font.pointSizeF(), 12.0);
    EXPECT_TRUE(pane()->fitsHexLine(font));
    if (font.pointSizeF() < 12.0) {
        QFont larger = font;
        larger.setPointSizeF(font.pointSizeF() + 0.5);
        EXPECT_FALSE(pane()->fitsHexLine(larger)) << "a larger size would have fitted";
    }
    for (QWidget* field : {static_cast<QWidget*>(pane()), static_cast<QWidget*>(comboBox("sendEntry"))}) {
        const QFontInfo info(field->font());
        const QFontMetrics metrics(field->font());
        EXPECT_EQ(field->font().pointSizeF(), font.pointSizeF()) << field->objectName().toStdString();
        // HEX columns line up only when every Latin glyph is as wide as the next.
        for (const QChar c : QStringLiteral("iW0F .@"))
            EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('M')))
                << info.family().toStdString();
        EXPECT_TRUE(metrics.inFont(QChar(u'中'))) << info.family().toStdString();
    }

    // On screen, two full lines need no horizontal scrolling.
    PtyDevice device;
    window.reset();
    makeWindow({QString::fromStdString(device.devicePath())});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    open();
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
    ASSERT_TRUE(device.writeAll(bytes));
    ASSERT_TRUE(waitForPane(QStringLiteral("F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \r\n"
                                           "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ")));
    EXPECT_EQ(pane()->horizontalScrollBar()->maximum(), 0) << "the last values hide behind the scroll bar";
}

// Every control where the layout puts it: twips / 15 = pixels, relative to
// its container. Labels are sized to their text: their corner is checked.
TEST_F(StartUp, EveryControlSitsWhereTheLayoutPutsIt)
{
    struct Place {
        const char* name;
        const char* parent;
        int left, top, width, height; // twips; width 0 for labels sized to their text
    };
    const Place places[] = {
        {"settingsGroup", "mainWindow", 180, 180, 2475, 2955},
        {"portLabel", "settingsGroup", 300, 360, 0, 0},
        {"baudLabel", "settingsGroup", 300, 780, 0, 0},
        {"dataBitsLabel", "settingsGroup", 300, 1200, 0, 0},
        {"parityLabel", "settingsGroup", 300, 1620, 0, 0},
        {"stopBitsLabel", "settingsGroup", 300, 2040, 0, 0},
        {"portList", "settingsGroup", 960, 300, 1215, 300},
        {"baudList", "settingsGroup", 960, 720, 1215, 300},
        {"dataBitsList", "settingsGroup", 960, 1140, 1215, 300},
        {"parityList", "settingsGroup", 960, 1560, 1215, 300},
        {"stopBitsList", "settingsGroup", 960, 1980, 1215, 300},
        {"portButton", "settingsGroup", 300, 2400, 1875, 375},
        {"receiveGroup", "mainWindow", 2880, 180, 6735, 3435},
        {"receivePane", "receiveGroup", 240, 360, 6255, 2775},
        {"receiveModeGroup", "mainWindow", 180, 3360, 2475, 855},
        {"receiveHex", "receiveModeGroup", 300, 300, 1935, 195},
        {"receiveText", "receiveModeGroup", 300, 540, 1935, 195},
        {"sendGroup", "mainWindow", 2880, 3840, 6735, 795},
        {"sendEntry", "sendGroup", 240, 300, 4815, 360},
        {"sendButton", "sendGroup", 5280, 240, 1215, 435},
        {"sendModeGroup", "mainWindow", 180, 4440, 2475, 855},
        {"sendHex", "sendModeGroup", 300, 300, 1815, 195},
        {"sendText", "sendModeGroup", 300, 540, 1995, 195},
        {"clearButton", "mainWindow", 2880, 4860, 1455, 435},
        {"topButton", "mainWindow", 4640, 4860, 1455, 435},
        {"helpButton", "mainWindow", 6400, 4860, 1455, 435},
        {"exitButton", "mainWindow", 8160, 4860, 1455, 435},
        {"creditLabel", "mainWindow", 240, 5520, 0, 0},
        {"addressLabel", "mainWindow", 4560, 5520, 0, 0},
        {"webLink", "mainWindow", 240, 5820, 0, 0},
        {"mailLink", "mainWindow", 2340, 5820, 0, 0},
        {"phoneLabel", "mainWindow", 4560, 5820, 0, 0},
    };
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    for (const Place& p : places) {
        QWidget* widget = get(p.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(p.parent)) << p.name;
        EXPECT_EQ(widget->pos(), QPoint(px(p.left), px(p.top))) << p.name;
        if (p.width > 0)
            EXPECT_EQ(widget->size(), QSize(px(p.width), px(p.height))) << p.name;
        else
            EXPECT_EQ(widget->size(), widget->sizeHint()) << p.name << " is sized to its text";
        // Nothing may stick out of its container.
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry())) << p.name;
    }
    EXPECT_EQ(window->size(), QSize(px(9795), px(6135)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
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
    for (QLabel* link : {web, mail}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
    // Neighbours on a line must not overlap, whatever the font gave them.
    EXPECT_LE(web->geometry().right(), mail->geometry().left());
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
    const comdebug::testing::NotifierCheck check(*window);
    window.reset();
    EXPECT_GE(check.watched, 3);
    EXPECT_EQ(check.outlived, 0);
}

TEST_F(StartUp, TheTopButtonTogglesInPlace)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect before = window->geometry();
    QWindow* handle = window->windowHandle();
    button("topButton")->click();
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"窗口置顶"));
    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    button("topButton")->click();
    EXPECT_EQ(button("topButton")->text(), QStringLiteral(u"√窗口置顶　"));
    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowHandle(), handle) << "the window was not re-created";
    EXPECT_EQ(window->geometry(), before);
}

TEST(PortList, DevicesFromTheCommandLineFollowAndTheFirstIsSelected)
{
    Workspace workspace;
    MainWindow window(
        workspace, {QStringLiteral("/dev/pts/77"), QStringLiteral("/dev/ttyUSB9"), QStringLiteral("COM2")});
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("portList"));
    const QStringList items = itemsOf(ports);
    EXPECT_EQ(items.mid(0, 6), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(items.count(QStringLiteral("COM2")), 1) << "no second COM2";
    EXPECT_EQ(items.mid(items.size() - 2), QStringList({"/dev/pts/77", "/dev/ttyUSB9"}));
    EXPECT_EQ(ports->currentText(), QStringLiteral("/dev/pts/77"));

    // Dropping the list down reads it again, keeping the user's pick.
    ports->setCurrentIndex(2);
    ports->removeItem(5);
    ports->showPopup();
    ports->hidePopup();
    EXPECT_EQ(ports->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(itemsOf(ports), items);
}

} // namespace
} // namespace comdebug::ui::testing
