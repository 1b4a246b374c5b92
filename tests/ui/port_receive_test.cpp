#include "WindowFixture.h"

#include "PtyDevice.h"
#include "SimProcess.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;

const QColor kGrey(224, 224, 224);

QString hexOf(int count, int first = 0)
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
        device.holdDevice();
        makeWindow({QString::fromStdString(device.devicePath())});
    }

    // Open: the lists locked, the pane and the entry usable and white, a
    // reader running; closed: the other way round, grey, and the port let go.
    void expectPortState(bool open)
    {
        EXPECT_EQ(button("portButton")->text(),
            open ? QStringLiteral(u"关闭串行口") : QStringLiteral(u"打开串行口"));
        for (const char* name : {"portList", "baudList", "dataBitsList", "parityList", "stopBitsList"})
            EXPECT_EQ(comboBox(name)->isEnabled(), !open) << name;
        EXPECT_EQ(pane()->isEnabled(), open);
        EXPECT_EQ(comboBox("sendEntry")->isEnabled(), open);
        EXPECT_EQ(button("sendButton")->isEnabled(), open);
        const QColor base = open ? QApplication::palette().color(QPalette::Active, QPalette::Base) : kGrey;
        EXPECT_EQ(pane()->palette().color(QPalette::Base), base);
        EXPECT_EQ(comboBox("sendEntry")->palette().color(QPalette::Base), base);
        EXPECT_EQ(window_->session().hasReader(), open);
        EXPECT_EQ(window_->session().descriptor() >= 0, open);
    }

    void send(const QByteArray& bytes)
    {
        ASSERT_TRUE(device.writeAll(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))));
    }

    MainWindow* window_ = nullptr;
    PtyDevice device;

    void makeWindow(const QStringList& devices)
    {
        WindowTest::makeWindow(devices);
        window_ = window.get();
    }
};

// Past its memory budget the capture goes on in the cache folder, all of it
// still shown; a cache folder that takes no file keeps it in memory, told
// once, naming the folder.
TEST_F(PortWindow, ACaptureOverItsBudgetMovesToTheCacheFolder)
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    writeFile(cache + QStringLiteral("/file"), "x");
    for (const bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "usable" : "not a folder");
        if (!usable)
            qputenv("XDG_CACHE_HOME", (cache + QStringLiteral("/file")).toLocal8Bit());
        StartOptions start;
        start.devices = {device.devicePath()};
        start.settings.give("--memory-budget").memoryBudgetMb = 1;
        WindowTest::makeWindow(start);
        window_ = window.get();
        open();
        const QByteArray block(64 * 1024, '\x5A');
        constexpr int kBlocks = 4 * 16;
        for (int i = 0; i < kBlocks; ++i) {
            send(block);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->view().consumed() == kBlocks * 64 * 1024; }, 60000));
        window_->receiveLog().waitForMoves();
        send("\x01");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return pane()->view().consumed() == kBlocks * 64 * 1024 + 1; }, 20000));
        window_->receiveLog().waitForMoves();
        QTest::qWait(50);
        if (usable) {
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
            // All but the chunk being filled.
            EXPECT_EQ(window_->receiveLog().bytesOnDisk(), 4 * capture::ReceiveLog::kChunkBytes);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].text.contains(cache + QStringLiteral("/file/comdebug")))
                << messages[0].text.toStdString();
            EXPECT_EQ(window_->receiveLog().bytesOnDisk(), 0u);
        }
        EXPECT_EQ(pane()->lineCount(), kBlocks * 64 * 1024 / 16 + 1);
        EXPECT_EQ(pane()->view().line(0), QStringLiteral("5A ").repeated(16).toStdU16String());
        window.reset();
    }
}

TEST_F(PortWindow, OpensAndClosesWithBothStates)
{
    open();
    ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
    expectPortState(true);
    EXPECT_NE(window->session().descriptor(), -1);
    open(); // the same button closes
    expectPortState(false);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PortWindow, ShowsHexSixteenToALineAndKeepsTheCounter)
{
    open();
    // 0, 16, 17 and 40 bytes in a row: each stage is the sum so far.
    EXPECT_EQ(paneText(), QString());
    QByteArray bytes;
    for (int i = 0; i < 16; ++i)
        bytes.append(static_cast<char>(i));
    send(bytes);
    ASSERT_TRUE(waitForPane(hexOf(16))) << paneText().toStdString();
    send(QByteArray(1, '\x10'));
    ASSERT_TRUE(waitForPane(hexOf(16) + "\r\n" + hexOf(1, 16))) << paneText().toStdString();
    bytes.clear();
    for (int i = 17; i < 40; ++i)
        bytes.append(static_cast<char>(i));
    send(bytes);
    const QString forty = hexOf(16) + "\r\n" + hexOf(16, 16) + "\r\n" + hexOf(8, 32);
    ASSERT_TRUE(waitForPane(forty)) << paneText().toStdString();
    // Spelled out once, so the helper that built the expectation is checked too.
    EXPECT_EQ(paneText(),
        QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
                       "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \r\n"
                       "20 21 22 23 24 25 26 27 "));

    // Clearing the pane leaves the counter at 8: the next break comes after
    // 8 more values, not 16.
    pane()->clear();
    bytes = QByteArray(9, '\xAB');
    send(bytes);
    ASSERT_TRUE(waitForPane(QStringLiteral("AB AB AB AB AB AB AB AB \r\nAB "))) << paneText().toStdString();

    // So does closing and opening again.
    open();
    open();
    send(QByteArray(16, '\xCD'));
    ASSERT_TRUE(waitForPane(QStringLiteral("AB AB AB AB AB AB AB AB \r\nAB ")
        + QStringLiteral("CD ").repeated(15) + QStringLiteral("\r\nCD ")))
        << paneText().toStdString();
}

TEST_F(PortWindow, ShowsTextJoinedAcrossReads)
{
    get<QRadioButton>("receiveText")->click(); // the change of mode puts a break first
    open();
    send("A\xE4\xB8");
    ASSERT_TRUE(waitForPane(QStringLiteral("\r\nA")));
    QTest::qWait(50); // the rest in a later read
    send("\xAD\r");
    ASSERT_TRUE(waitForPane(QStringLiteral(u"\r\nA中\r\n")));
    QTest::qWait(50);
    send("\nB\x01\xFF");
    ASSERT_TRUE(waitForPane(QStringLiteral(u"\r\nA中\r\nB\u2401\uFFFD"))) << paneText().toStdString();
}

// The receive options on what comes from the line: frames by the pause
// between reads, their time, a GB18030 character split across reads, a send
// among them, the character column; switched, they show what came anew.
TEST_F(PortWindow, TheReceiveOptionsShowWhatArrivesOnTheLine)
{
    // As the command line gives them: each mode given puts a break first.
    StartOptions start;
    start.devices = {device.devicePath()};
    start.settings.give("--frame-gap").view.frameGapMs = 300;
    start.settings.give("--timestamps").view.timestamps = true;
    start.settings.give("--show-sent").view.showSent = true;
    start.settings.give("--hex-chars").view.hexChars = true;
    start.settings.give("--encoding").view.encoding = text::Encoding::Gb18030;
    start.receiveHex = false;
    start.sendHex = false;
    window.reset();
    WindowTest::makeWindow(start);
    window_ = window.get();
    open();
    const QString stamp = QStringLiteral(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )");
    const auto waitForMatch = [&](const QString& pattern) {
        const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
        return QTest::qWaitFor([&] { return whole.match(paneText()).hasMatch(); }, 20000);
    };

    send("OK\xD6"); // 中 is D6 D0
    QTest::qWait(20); // well under the gap: the same frame
    send("\xD0\r\n");
    QTest::qWait(800); // well over it: a frame of its own
    send("ERR");
    ASSERT_TRUE(
        waitForMatch(QStringLiteral("\r\n\r\n") + stamp + U(u"OK中\r\n") + stamp + QStringLiteral("ERR")))
        << paneText().toStdString();
    sendText(QStringLiteral(u"AT中"));
    EXPECT_EQ(device.readUntilQuiet(std::chrono::milliseconds(200)),
        (std::vector<std::uint8_t> {'A', 'T', 0xD6, 0xD0}));
    ASSERT_TRUE(waitForMatch(QStringLiteral("\r\n\r\n") + stamp + U(u"OK中\r\n") + stamp
        + QStringLiteral("ERR\r\n") + stamp + U(u"\u2192 AT中\r\n")))
        << paneText().toStdString();

    // Back to HEX: its lines end in their characters.
    get<QRadioButton>("receiveHex")->click();
    QTest::qWait(800);
    send("\x01"
         "AB");
    ASSERT_TRUE(waitForMatch(QStringLiteral(R"((.*\r\n)*)") + stamp + QStringLiteral("01 41 42 ")
        + QString(39, u' ') + QStringLiteral(" .AB")))
        << paneText().toStdString();

    // Everything received shows anew without stamps and in UTF-8, as the
    // menu's items switch them.
    window->findChild<QAction*>(QStringLiteral("timestampsAction"))->trigger();
    for (QAction* action : window->findChildren<QAction*>(QStringLiteral("encodingAction")))
        if (action->data().toInt() == static_cast<int>(text::Encoding::Utf8))
            action->trigger();
    EXPECT_EQ(paneText(),
        U(u"\r\n\r\nOK\uFFFD\uFFFD\r\nERR\r\n\u2192 AT\uFFFD\uFFFD\r\n\r\n01 41 42 ") + QString(39, u' ')
            + QStringLiteral(" .AB"));
}

TEST_F(PortWindow, AppendsAtTheEndAndFollowsOnlyAtTheBottom)
{
    open();
    send(QByteArray(16 * 200, '\x11')); // 200 lines
    const QString full = QStringLiteral("11 ").repeated(16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->lineCount() == 200; }, 20000));
    QScrollBar* bar = pane()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "followed while at the bottom";

    // The user scrolls up and selects on line 3: new data must neither move
    // the view nor replace or change the selection.
    // Characters 100 to 110: line 2 (49 characters a line with its break).
    pane()->setSelection({2, 2}, {2, 12});
    bar->setValue(0);
    send(QByteArray(32, '\x22'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->lineCount() == 202; }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(pane()->selectionAnchor(), (capture::TextPlace {2, 2}));
    EXPECT_EQ(pane()->selectionPosition(), (capture::TextPlace {2, 12}));
    EXPECT_TRUE(paneText().endsWith(QStringLiteral("\r\n") + QStringLiteral("22 ").repeated(16)));
    EXPECT_EQ(paneText().length(), 202 * full.length() + 201 * 2);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    send(QByteArray(16, '\x33'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->lineCount() == 203; }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(PortWindow, ABurstTooBigForOneTurnArrivesWhole)
{
    // Far more text than the pane takes in one turn of the event loop, dense
    // with CR LF pairs and surrogate pairs that the pieces must not split.
    get<QRadioButton>("receiveText")->click();
    open();
    // Five UTF-16 units a line, so the pieces end at every position in it.
    QByteArray line("\xF0\x9F\x98\x80"
                    "a\r\n"); // U+1F600 'a' CR LF
    constexpr int kLines = 60000;
    send(line.repeated(kLines));
    // One more line for the break of the mode change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->lineCount() > kLines + 1; }, 60000));
    QTest::qWait(50);
    EXPECT_EQ(pane()->lineCount(), kLines + 2);
    EXPECT_EQ(paneText(), QStringLiteral("\r\n") + QStringLiteral(u"\U0001F600a\r\n").repeated(kLines));
}

TEST_F(PortWindow, ABusyDeviceFailsWithItsReason)
{
    const int holder = ::open(device.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    open();
    ASSERT_EQ(messages.size(), 1u);
    const QString name = QString::fromStdString(device.devicePath());
    EXPECT_TRUE(
        messages[0].text.startsWith(QStringLiteral(u"端口 ") + name + QStringLiteral(u" 打开失败！\n")))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral(u"占用"))) << messages[0].text.toStdString();
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    expectPortState(false);
    ::close(holder);

    // A later open works without any other step.
    messages.clear();
    open();
    EXPECT_TRUE(messages.empty());
    expectPortState(true);
}

TEST_F(PortWindow, SettingsTheDeviceKeptAreToldAndThePortStaysOpen)
{
    // A pseudo-terminal always keeps 8 data bits and no parity.
    comboBox("dataBitsList")->setCurrentIndex(2); // 7
    comboBox("parityList")->setCurrentIndex(2); // even
    comboBox("stopBitsList")->setCurrentIndex(2); // 2
    open();
    ASSERT_EQ(messages.size(), 1u);
    const QString name = QString::fromStdString(device.devicePath());
    EXPECT_EQ(messages[0].text,
        QStringLiteral(u"端口 ") + name
            + QStringLiteral(
                u" 未接受所选设置：\n数据位：所选 7，设备保持 8\n校验位：所选 偶校验，设备保持 无校验"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    expectPortState(true);
    EXPECT_EQ(window->session().settingsReport().asked.dataBits, 7);
    EXPECT_EQ(window->session().settingsReport().asked.parity, comm::Parity::Even);
    EXPECT_EQ(window->session().settingsReport().asked.stopBits, comm::StopBits::Two);
}

TEST_F(PortWindow, FastOpenAndCloseLeavesNothingBehind)
{
    open();
    open();
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    for (int i = 0; i < 100; ++i) {
        open();
        ASSERT_TRUE(window_->session().hasReader());
        open();
        ASSERT_FALSE(window_->session().hasReader());
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
    expectPortState(false);
}

TEST_F(PortWindow, ClosingTheWindowReleasesThePort)
{
    window->show();
    open();
    ASSERT_NE(window->session().descriptor(), -1);
    window->close();
    EXPECT_EQ(window->session().descriptor(), -1);
    EXPECT_FALSE(window_->session().hasReader());
}

TEST(PortHangUp, AKilledDeviceClosesThePortWithAMessageAndNoSpinning)
{
    comdebug::testing::SimProcess simulator({"--lines", "tick", "--interval", "50"});
    const QString path = QString::fromStdString(simulator.devicePath());
    ASSERT_FALSE(path.isEmpty());
    Workspace workspace;
    MainWindow window(workspace, {path});
    std::vector<Message> messages;
    window.setMessageHandler([&](const QString& text, QMessageBox::Icon icon) {
        messages.push_back({text, icon});
    });
    window.findChild<QPushButton*>(QStringLiteral("portButton"))->click();
    auto* pane = window.findChild<ReceivePane*>(QStringLiteral("receivePane"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane->toPlainText().contains(QStringLiteral("74 69 63 6B")); }, 20000));

    simulator.stop(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 20000));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral(u"端口 ") + path + QStringLiteral(u" 已断开！"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(
        window.findChild<QPushButton*>(QStringLiteral("portButton"))->text(), QStringLiteral(u"打开串行口"));
    EXPECT_FALSE(window.session().hasReader());
    EXPECT_EQ(window.session().descriptor(), -1);

    EXPECT_TRUE(nothingSpins());
    EXPECT_EQ(messages.size(), 1u) << "told once";
}

} // namespace
} // namespace comdebug::ui::testing
