// A read request typed in the window, its Modbus CRC appended by the window,
// answered by a real Modbus RTU server on the other end of a socat pair.
#include "WindowFixture.h"

#include "Checksum.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace comdebug::ui::testing {
namespace {

// A program run beside the test, its output in a file. posix_spawn rather
// than QProcess: the thread sanitizer cannot follow the clone() QProcess
// forks with, and then reports races under locks that are held.
class Peer {
public:
    Peer(std::vector<std::string> args, const QString& output)
    {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, QFile::encodeName(output).constData(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Peer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Both ends of a pseudo-terminal pair made by socat, and the server on one.
class ModbusPeer : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socat = std::make_unique<Peer>(
            std::vector<std::string> {"socat", "pty,raw,echo=0,link=" + appEnd().toStdString(),
                "pty,raw,echo=0,link=" + serverEnd().toStdString()},
            dir.filePath(QStringLiteral("socat.out")));
        ASSERT_TRUE(socat->started()) << "socat did not start";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(appEnd()) && QFileInfo::exists(serverEnd()); }, 10000))
            << contentsOf(dir.filePath(QStringLiteral("socat.out"))).toStdString();
        server = std::make_unique<Peer>(
            std::vector<std::string> {"/usr/bin/python3", MODBUS_SERVER, serverEnd().toStdString()},
            serverOutput());
        ASSERT_TRUE(server->started()) << "python3 did not start";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return contentsOf(serverOutput()).startsWith("ready\n") || !server->running(); }, 30000));
        ASSERT_TRUE(contentsOf(serverOutput()).startsWith("ready\n"))
            << contentsOf(serverOutput()).toStdString();
    }
    void TearDown() override
    {
        window.reset();
        server.reset();
        socat.reset();
    }

    QString appEnd() const { return dir.filePath(QStringLiteral("app")); }
    QString serverEnd() const { return dir.filePath(QStringLiteral("device")); }
    QString serverOutput() const { return dir.filePath(QStringLiteral("server.out")); }

    QTemporaryDir dir;
    std::unique_ptr<Peer> socat;
    std::unique_ptr<Peer> server;
};

TEST_F(ModbusPeer, AnswersAReadRequestWhoseCrcTheWindowAppended)
{
    StartOptions start;
    start.devices = {appEnd().toStdString()};
    start.open = true;
    start.settings.give("--checksum").send.checksum = text::Checksum::Modbus;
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
                          << "\nthe server said: " << contentsOf(serverOutput()).toStdString();
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace comdebug::ui::testing
