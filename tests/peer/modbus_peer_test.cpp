// A read request typed in the window, its Modbus CRC appended by the window,
// answered by a real Modbus RTU server on the other end of a socat pair.
#include "WindowFixture.h"

#include "Checksum.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace comdebug::ui::testing {
namespace {

// Both ends of a pseudo-terminal pair made by socat, and the server on one.
class ModbusPeer : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socat.start(QStringLiteral("socat"),
            {QStringLiteral("pty,raw,echo=0,link=") + appEnd(),
                QStringLiteral("pty,raw,echo=0,link=") + serverEnd()});
        ASSERT_TRUE(socat.waitForStarted(10000)) << "socat: " << socat.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(appEnd()) && QFileInfo::exists(serverEnd()); }, 10000));
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(MODBUS_SERVER), serverEnd()});
        ASSERT_TRUE(server.waitForStarted(10000)) << server.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.canReadLine() || server.state() != QProcess::Running; }, 30000));
        ASSERT_EQ(server.readLine().trimmed(), QByteArray("ready")) << server.readAll().toStdString();
    }
    void TearDown() override
    {
        window.reset();
        for (QProcess* process : {&server, &socat}) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    QString appEnd() const { return dir.filePath(QStringLiteral("app")); }
    QString serverEnd() const { return dir.filePath(QStringLiteral("device")); }

    QTemporaryDir dir;
    QProcess socat;
    QProcess server;
};

TEST_F(ModbusPeer, AnswersAReadRequestWhoseCrcTheWindowAppended)
{
    StartOptions start;
    start.devices = {appEnd().toStdString()};
    start.open = true;
    start.checksum = text::Checksum::Modbus;
    makeWindow(start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session().isOpen(); }, 20000));

    // Registers 0 and 1 hold 12 34 and 56 78; the answer ends in its own
    // CRC, which must agree with ours.
    const std::vector<std::uint8_t> answer {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78};
    const std::uint32_t crc = text::checksumOf(text::Checksum::Modbus, answer);
    const QString expected = QStringLiteral("01 03 04 12 34 56 78 %1 %2")
                                 .arg(crc & 0xFF, 2, 16, QLatin1Char('0'))
                                 .arg(crc >> 8, 2, 16, QLatin1Char('0'))
                                 .toUpper();
    // The server may still be opening its end when the first request goes:
    // asked again until it answers, as a master would.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        sendText(QStringLiteral("01 03 00 00 00 02"));
        answered = QTest::qWaitFor([&] { return paneText().simplified().contains(expected); }, 1000);
    }
    EXPECT_TRUE(answered) << "the pane shows: " << paneText().toStdString()
                          << "\nthe server said: " << server.readAll().toStdString();
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace comdebug::ui::testing
