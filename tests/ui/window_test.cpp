#include "WindowFixture.h"

#include <QApplication>
#include <QWindow>

namespace comdebug::ui::testing {
namespace {

const QColor kGrey(224, 224, 224);

class StartUp : public WindowTest {
protected:
    void SetUp() override { MakeWindow(); }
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
        {"cmbPorts", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}, 0, "COM1", false},
        {"cmbBaud",
            {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                "115200", "128000", "256000"},
            6, "9600", true},
        {"cmbDataBit", {"5", "6", "7", "8"}, 3, "8", true},
        {"cmbParity", {U(u"无校验"), U(u"奇校验"), U(u"偶校验"), U(u"标志校验"), U(u"空格校验")}, 0,
            U(u"无校验"), true},
        {"cmbStopBit", {"1", "1.5", "2"}, 0, "1", true},
    };
    for (const Case& c : cases) {
        QComboBox* list = List(c.list);
        const QStringList items = Items(list);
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
    EXPECT_EQ(Button("cmdPorts")->text(), QStringLiteral(u"打开串行口"));
    EXPECT_EQ(Button("cmdFormTop")->text(), QStringLiteral(u"√窗口置顶　"));
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window->windowIcon().isNull());

    struct Caption {
        const char* name;
        QString text;
    };
    const Caption captions[] = {
        {"cmdSend", U(u"发　送")},
        {"cmdClear", U(u"清空显示")},
        {"cmdHelp", U(u"使用帮助")},
        {"cmdClose", U(u"退出程序")},
    };
    for (const Caption& c : captions)
        EXPECT_EQ(Button(c.name)->text(), c.text) << c.name;
    EXPECT_EQ(Get<QGroupBox>("Frame1")->title(), QStringLiteral(u"串行口设置"));
    EXPECT_EQ(Get<QGroupBox>("Frame2")->title(), QStringLiteral(u"数据接收"));
    EXPECT_EQ(Get<QGroupBox>("Frame3")->title(), QStringLiteral(u"数据发送"));
    EXPECT_EQ(Get<QGroupBox>("Frame4")->title(), QStringLiteral(u"接收数据显示方式"));
    EXPECT_EQ(Get<QGroupBox>("Frame5")->title(), QStringLiteral(u"发送数据输入方式"));
    for (const char* name : {"optRevDisp(0)", "optSendDisp(0)"}) {
        EXPECT_TRUE(Get<QRadioButton>(name)->isChecked()) << name;
        EXPECT_EQ(Get<QRadioButton>(name)->text(), QStringLiteral(u"按 HEX 方式显示"));
    }
    for (const char* name : {"optRevDisp(1)", "optSendDisp(1)"})
        EXPECT_EQ(Get<QRadioButton>(name)->text(), QStringLiteral(u"按 ASCII 方式显示"));
    const char16_t* settingLabels[] = {u"串行口", u"波特率", u"数据位", u"校验位", u"停止位"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Get<QLabel>(QStringLiteral("Label1(%1)").arg(i).toLatin1().constData())->text(),
            QString::fromUtf16(settingLabels[i]));

    for (const char* name : {"cmbPorts", "cmbBaud", "cmbDataBit", "cmbParity", "cmbStopBit"})
        EXPECT_TRUE(List(name)->isEnabled()) << name;
    EXPECT_FALSE(Pane()->isEnabled());
    EXPECT_FALSE(List("cmbSendData")->isEnabled());
    EXPECT_FALSE(Button("cmdSend")->isEnabled());
    EXPECT_TRUE(Pane()->toPlainText().isEmpty());
    EXPECT_EQ(Pane()->palette().color(QPalette::Base), kGrey);
    EXPECT_EQ(List("cmbSendData")->palette().color(QPalette::Base), kGrey);
    EXPECT_FALSE(window->HasWorker());
}

TEST_F(StartUp, TextFieldsAreMonospacedChineseAt12Points)
{
    for (QWidget* field : {static_cast<QWidget*>(Pane()), static_cast<QWidget*>(List("cmbSendData"))}) {
        const QFontInfo info(field->font());
        const QFontMetrics metrics(field->font());
        EXPECT_EQ(info.pointSize(), 12) << field->objectName().toStdString();
        // HEX columns line up only when every Latin glyph is as wide as the next.
        for (const QChar c : QStringLiteral("iW0F .@"))
            EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('M')))
                << info.family().toStdString();
        EXPECT_TRUE(metrics.inFont(QChar(u'中'))) << info.family().toStdString();
    }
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
        {"Frame1", "frmMain", 180, 180, 2475, 2955},
        {"Label1(0)", "Frame1", 300, 360, 0, 0},
        {"Label1(1)", "Frame1", 300, 780, 0, 0},
        {"Label1(2)", "Frame1", 300, 1200, 0, 0},
        {"Label1(3)", "Frame1", 300, 1620, 0, 0},
        {"Label1(4)", "Frame1", 300, 2040, 0, 0},
        {"cmbPorts", "Frame1", 960, 300, 1215, 300},
        {"cmbBaud", "Frame1", 960, 720, 1215, 300},
        {"cmbDataBit", "Frame1", 960, 1140, 1215, 300},
        {"cmbParity", "Frame1", 960, 1560, 1215, 300},
        {"cmbStopBit", "Frame1", 960, 1980, 1215, 300},
        {"cmdPorts", "Frame1", 300, 2400, 1875, 375},
        {"Frame2", "frmMain", 2880, 180, 6735, 3435},
        {"txtRev", "Frame2", 240, 360, 6255, 2775},
        {"Frame4", "frmMain", 180, 3360, 2475, 855},
        {"optRevDisp(0)", "Frame4", 300, 300, 1935, 195},
        {"optRevDisp(1)", "Frame4", 300, 540, 1935, 195},
        {"Frame3", "frmMain", 2880, 3840, 6735, 795},
        {"cmbSendData", "Frame3", 240, 300, 4815, 360},
        {"cmdSend", "Frame3", 5280, 240, 1215, 435},
        {"Frame5", "frmMain", 180, 4440, 2475, 855},
        {"optSendDisp(0)", "Frame5", 300, 300, 1815, 195},
        {"optSendDisp(1)", "Frame5", 300, 540, 1995, 195},
        {"cmdClear", "frmMain", 2880, 4860, 1455, 435},
        {"cmdFormTop", "frmMain", 4640, 4860, 1455, 435},
        {"cmdHelp", "frmMain", 6400, 4860, 1455, 435},
        {"cmdClose", "frmMain", 8160, 4860, 1455, 435},
        {"Label2(0)", "frmMain", 240, 5520, 0, 0},
        {"Label2(2)", "frmMain", 4560, 5520, 0, 0},
        {"Label2(3)", "frmMain", 240, 5820, 0, 0},
        {"Label2(4)", "frmMain", 2340, 5820, 0, 0},
        {"Label2(1)", "frmMain", 4560, 5820, 0, 0},
    };
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    for (const Place& p : places) {
        QWidget* widget = Get(p.name);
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
    QLabel* credits = Get<QLabel>("Label2(0)");
    EXPECT_TRUE(credits->text().contains(QStringLiteral(u"　　　程序设计：")));
    EXPECT_EQ(credits->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(Get<QLabel>("Label2(2)")->text().startsWith(QStringLiteral(u"地址：")));
    EXPECT_TRUE(Get<QLabel>("Label2(1)")->text().startsWith(QStringLiteral(u"电话：")));
    EXPECT_TRUE(Get<QLabel>("Label2(1)")->text().contains(QStringLiteral(u"　　　传真：")));
    QLabel* web = Get<QLabel>("Label2(3)");
    QLabel* mail = Get<QLabel>("Label2(4)");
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
    EXPECT_LE(mail->geometry().right(), Get<QLabel>("Label2(1)")->geometry().left());
    EXPECT_LE(credits->geometry().right(), Get<QLabel>("Label2(2)")->geometry().left());
}

TEST_F(StartUp, TheTopButtonTogglesInPlace)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect before = window->geometry();
    QWindow* handle = window->windowHandle();
    Button("cmdFormTop")->click();
    EXPECT_EQ(Button("cmdFormTop")->text(), QStringLiteral(u"窗口置顶"));
    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    Button("cmdFormTop")->click();
    EXPECT_EQ(Button("cmdFormTop")->text(), QStringLiteral(u"√窗口置顶　"));
    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowHandle(), handle) << "the window was not re-created";
    EXPECT_EQ(window->geometry(), before);
}

TEST(PortList, DevicesFromTheCommandLineFollowAndTheFirstIsSelected)
{
    frmMain window({QStringLiteral("/dev/pts/77"), QStringLiteral("/dev/ttyUSB9"), QStringLiteral("COM2")});
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("cmbPorts"));
    const QStringList items = Items(ports);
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
    EXPECT_EQ(Items(ports), items);
}

} // namespace
} // namespace comdebug::ui::testing
