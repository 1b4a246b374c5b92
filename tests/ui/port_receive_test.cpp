#include "WindowFixture.h"

#include "mdlComm.h"
#include "pty/PseudoTerminal.h"
#include "simproc/SimProcess.h"

#include <QApplication>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace comdebug::ui::testing {
namespace {

using comdebug::pty::PseudoTerminal;

const QColor kGrey(224, 224, 224);

QString HexOf(int count, int first = 0)
{
    QString text;
    for (int i = first; i < first + count; ++i)
        text += QStringLiteral("%1 ").arg(i & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

// The window against a pseudo-terminal whose device side the test plays.
class PortWindow : public WindowTest {
protected:
    void SetUp() override
    {
        device.HoldDevice();
        MakeWindow({QString::fromStdString(device.devicePath())});
    }

    void ExpectOpenState()
    {
        EXPECT_EQ(Button("cmdPorts")->text(), QStringLiteral(u"关闭串行口"));
        for (const char* name : {"cmbPorts", "cmbBaud", "cmbDataBit", "cmbParity", "cmbStopBit"})
            EXPECT_FALSE(List(name)->isEnabled()) << name;
        EXPECT_TRUE(Pane()->isEnabled());
        EXPECT_TRUE(List("cmbSendData")->isEnabled());
        EXPECT_TRUE(Button("cmdSend")->isEnabled());
        const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);
        EXPECT_EQ(Pane()->palette().color(QPalette::Base), base);
        EXPECT_EQ(List("cmbSendData")->palette().color(QPalette::Base), base);
        EXPECT_TRUE(window_->HasWorker());
    }
    void ExpectClosedState()
    {
        EXPECT_EQ(Button("cmdPorts")->text(), QStringLiteral(u"打开串行口"));
        for (const char* name : {"cmbPorts", "cmbBaud", "cmbDataBit", "cmbParity", "cmbStopBit"})
            EXPECT_TRUE(List(name)->isEnabled()) << name;
        EXPECT_FALSE(Pane()->isEnabled());
        EXPECT_FALSE(List("cmbSendData")->isEnabled());
        EXPECT_FALSE(Button("cmdSend")->isEnabled());
        EXPECT_EQ(Pane()->palette().color(QPalette::Base), kGrey);
        EXPECT_EQ(List("cmbSendData")->palette().color(QPalette::Base), kGrey);
        EXPECT_FALSE(window_->HasWorker());
        EXPECT_EQ(mdlComm::hComm(), -1);
    }

    void Send(const QByteArray& bytes)
    {
        ASSERT_TRUE(device.WriteAll(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))));
    }

    frmMain* window_ = nullptr;
    PseudoTerminal device;

    void MakeWindow(const QStringList& devices)
    {
        WindowTest::MakeWindow(devices);
        window_ = window.get();
    }
};

TEST_F(PortWindow, OpensAndClosesWithBothStates)
{
    Open();
    ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    ExpectOpenState();
    EXPECT_NE(mdlComm::hComm(), -1);
    Open(); // the same button closes
    ExpectClosedState();
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortWindow, ShowsHexSixteenToALineAndKeepsTheCounter)
{
    Open();
    // 0, 16, 17 and 40 bytes in a row: each stage is the sum so far.
    EXPECT_EQ(PaneText(), QString());
    QByteArray bytes;
    for (int i = 0; i < 16; ++i)
        bytes.append(static_cast<char>(i));
    Send(bytes);
    ASSERT_TRUE(WaitForPane(HexOf(16))) << PaneText().toStdString();
    Send(QByteArray(1, '\x10'));
    ASSERT_TRUE(WaitForPane(HexOf(16) + "\r\n" + HexOf(1, 16))) << PaneText().toStdString();
    bytes.clear();
    for (int i = 17; i < 40; ++i)
        bytes.append(static_cast<char>(i));
    Send(bytes);
    const QString forty = HexOf(16) + "\r\n" + HexOf(16, 16) + "\r\n" + HexOf(8, 32);
    ASSERT_TRUE(WaitForPane(forty)) << PaneText().toStdString();
    EXPECT_TRUE(forty.contains(QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A ")));

    // Clearing the pane leaves the counter at 8: the next break comes after
    // 8 more values, not 16.
    Pane()->clear();
    bytes = QByteArray(9, '\xAB');
    Send(bytes);
    ASSERT_TRUE(WaitForPane(QStringLiteral("AB AB AB AB AB AB AB AB \r\nAB "))) << PaneText().toStdString();

    // So does closing and opening again.
    Open();
    Open();
    Send(QByteArray(16, '\xCD'));
    ASSERT_TRUE(WaitForPane(QStringLiteral("AB AB AB AB AB AB AB AB \r\nAB ")
        + QStringLiteral("CD ").repeated(15) + QStringLiteral("\r\nCD ")))
        << PaneText().toStdString();
}

TEST_F(PortWindow, ShowsTextJoinedAcrossReads)
{
    Get<QRadioButton>("optRevDisp(1)")->click(); // the change of mode puts a break first
    Open();
    Send("A\xE4\xB8");
    ASSERT_TRUE(WaitForPane(QStringLiteral("\r\nA")));
    QTest::qWait(50); // the rest in a later read
    Send("\xAD\r");
    ASSERT_TRUE(WaitForPane(QStringLiteral(u"\r\nA中\r\n")));
    QTest::qWait(50);
    Send("\nB\x01\xFF");
    ASSERT_TRUE(WaitForPane(QStringLiteral(u"\r\nA中\r\nB\u2401\uFFFD"))) << PaneText().toStdString();
}

TEST_F(PortWindow, AppendsAtTheEndAndFollowsOnlyAtTheBottom)
{
    Open();
    Send(QByteArray(16 * 200, '\x11')); // 200 lines
    const QString full = QStringLiteral("11 ").repeated(16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane()->LineCount() == 200; }, 20000));
    QScrollBar* bar = Pane()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "followed while at the bottom";

    // The user scrolls up and selects on line 3: new data must neither move
    // the view nor replace or change the selection.
    // Characters 100 to 110: line 2 (49 characters a line with its break).
    Pane()->SetSelection({2, 2}, {2, 12});
    bar->setValue(0);
    Send(QByteArray(32, '\x22'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane()->LineCount() == 202; }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(Pane()->SelectionAnchor(), (ReceivePane::Position {2, 2}));
    EXPECT_EQ(Pane()->SelectionPosition(), (ReceivePane::Position {2, 12}));
    EXPECT_TRUE(PaneText().endsWith(QStringLiteral("\r\n") + QStringLiteral("22 ").repeated(16)));
    EXPECT_EQ(PaneText().length(), 202 * full.length() + 201 * 2);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    Send(QByteArray(16, '\x33'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane()->LineCount() == 203; }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(PortWindow, ABurstTooBigForOneTurnArrivesWhole)
{
    // Far more text than the pane takes in one turn of the event loop, dense
    // with CR LF pairs and surrogate pairs that the pieces must not split.
    Get<QRadioButton>("optRevDisp(1)")->click();
    Open();
    // Five UTF-16 units a line, so the pieces end at every position in it.
    QByteArray line("\xF0\x9F\x98\x80"
                    "a\r\n"); // U+1F600 'a' CR LF
    constexpr int kLines = 60000;
    Send(line.repeated(kLines));
    // One more line for the break of the mode change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane()->LineCount() > kLines + 1; }, 60000));
    QTest::qWait(50);
    EXPECT_EQ(Pane()->LineCount(), kLines + 2);
    EXPECT_EQ(PaneText(), QStringLiteral("\r\n") + QStringLiteral(u"\U0001F600a\r\n").repeated(kLines));
}

TEST_F(PortWindow, ABusyDeviceFailsWithItsReason)
{
    const int holder = ::open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    Open();
    ASSERT_EQ(messages.size(), 1u);
    const QString name = QString::fromStdString(device.devicePath());
    EXPECT_TRUE(
        messages[0].text.startsWith(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 打开失败！\n")))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral(u"占用"))) << messages[0].text.toStdString();
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    ExpectClosedState();
    ::close(holder);

    // A later open works without any other step.
    messages.clear();
    Open();
    EXPECT_TRUE(messages.empty());
    ExpectOpenState();
}

TEST_F(PortWindow, SettingsTheDeviceKeptAreToldAndThePortStaysOpen)
{
    // A pseudo-terminal always keeps 8 data bits and no parity.
    List("cmbDataBit")->setCurrentIndex(2); // 7
    List("cmbParity")->setCurrentIndex(2); // even
    List("cmbStopBit")->setCurrentIndex(2); // 2
    Open();
    ASSERT_EQ(messages.size(), 1u);
    const QString name = QString::fromStdString(device.devicePath());
    EXPECT_EQ(messages[0].text,
        QStringLiteral(u"端口 ") + name
            + QStringLiteral(
                u" 未接受所选设置：\n数据位：所选 7，设备保持 8\n校验位：所选 偶校验，设备保持 无校验"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    ExpectOpenState();
    EXPECT_EQ(mdlComm::Settings().asked.dataBits, 7);
    EXPECT_EQ(mdlComm::Settings().asked.parity, comm::Parity::Even);
    EXPECT_EQ(mdlComm::Settings().asked.stopBits, comm::StopBits::Two);
}

TEST_F(PortWindow, FastOpenAndCloseLeavesNothingBehind)
{
    Open();
    Open();
    const int descriptors = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    for (int i = 0; i < 100; ++i) {
        Open();
        ASSERT_TRUE(window_->HasWorker());
        Open();
        ASSERT_FALSE(window_->HasWorker());
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    ExpectClosedState();
}

TEST_F(PortWindow, ClosingTheWindowReleasesThePort)
{
    window->show();
    Open();
    ASSERT_NE(mdlComm::hComm(), -1);
    window->close();
    EXPECT_EQ(mdlComm::hComm(), -1);
    EXPECT_FALSE(window_->HasWorker());
}

TEST(PortHangUp, AKilledDeviceClosesThePortWithAMessageAndNoSpinning)
{
    sim::SimProcess simulator({"--lines", "tick", "--interval", "50"});
    const QString path = QString::fromStdString(simulator.DevicePath());
    ASSERT_FALSE(path.isEmpty());
    mdlUtils::bytColumn = 0;
    frmMain window({path});
    std::vector<Message> messages;
    window.SetMessageHandler([&](const QString& text, QMessageBox::Icon icon) {
        messages.push_back({text, icon});
    });
    window.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->click();
    auto* pane = window.findChild<ReceivePane*>(QStringLiteral("txtRev"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane->toPlainText().contains(QStringLiteral("74 69 63 6B")); }, 20000));

    simulator.Stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 20000));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral(u"端口 ") + path + QStringLiteral(u" 已断开！"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(
        window.findChild<QPushButton*>(QStringLiteral("cmdPorts"))->text(), QStringLiteral(u"打开串行口"));
    EXPECT_FALSE(window.HasWorker());
    EXPECT_EQ(mdlComm::hComm(), -1);

    // Nothing left spinning: a second of the event loop costs next to no CPU.
    const double before = ProcessCpuSeconds();
    QTest::qWait(1000);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.25);
    EXPECT_EQ(messages.size(), 1u) << "told once";
}

} // namespace
} // namespace comdebug::ui::testing
