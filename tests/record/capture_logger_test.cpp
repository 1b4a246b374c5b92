// Logging the capture to real files as it arrives, on the logger's thread,
// against the log alone and against a real pseudo-terminal through the
// session.
#include "CaptureFiles.h"
#include "CaptureLogger.h"
#include "Eventually.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "SystemFaults.h"
#include "UniqueFd.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using comdebug::base::UniqueFd;
using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::record::CaptureFormat;
using comdebug::record::CaptureLogger;
using comdebug::session::PortSession;
using comdebug::testing::allocationFailed;
using comdebug::testing::append;
using comdebug::testing::eventually;
using comdebug::testing::failAllocation;
using comdebug::testing::failWritesUnder;
using comdebug::testing::fileText;
using comdebug::testing::openDescriptors;
using comdebug::testing::pattern;
using comdebug::testing::PtyDevice;
using comdebug::testing::readFile;
using comdebug::testing::TempFolder;
using comdebug::testing::threadsNamed;
using Mark = ReceiveLog::Mark;

// Each test gets its own temporary folder, a log, a view over that log and a logger reading the
// same log. The failure callback stores the last errno into an atomic because the logger calls it
// from its own thread while the test reads it.
class Logging : public ::testing::Test {
protected:
    // Starts logging where the pane's view has come to.
    void start(CaptureFormat format, const std::string& name = "log")
    {
        // The view is brought up to date first so that endPoint() and options() describe what the
        // pane shows now. The logger starts from that point, so bytes appended before start, such
        // as "before logging", never reach the file.
        view.update();
        int error = 0;
        // On a refusal, start fills error with an errno, which is printed here through strerror.
        ASSERT_TRUE(logger.start(
            {folder / name, format, view.endPoint(), view.options(), {}}, [this](int e) { failure = e; },
            error))
            << std::strerror(error);
    }
    bool fileHolds(const std::string& expected, const std::string& name = "log")
    {
        // The logger writes on its own thread, so this polls for up to ten seconds, reading the
        // whole file each time; a file that is only partly written simply fails that poll and is
        // read again.
        return eventually([&] { return readFile(folder / name) == expected; }, std::chrono::seconds(10));
    }

    TempFolder folder;
    ReceiveLog log;
    ReceiveView view {log};
    CaptureLogger logger {log};
    // The last errno reported through the failure callback; 0 while nothing has been reported.
    std::atomic<int> failure {0};
};

TEST_F(Logging, RawIsEveryByteReceivedAcrossClearsAndTheDisk)
{
    // A budget of two chunks with a spill folder means the four rounds below outgrow memory, so
    // the logger has to follow bytes the log keeps on disk as well as in memory.
    log.setMemoryBudget(2 * ReceiveLog::kChunkBytes);
    log.setSpillFolder(folder.path());
    append(log, "before logging");
    start(CaptureFormat::Raw);
    std::string expected;
    for (std::size_t round = 0; round < 4; ++round) {
        // The rounds are kChunkBytes, +1000, +2000 and +3000 bytes, each with its own seed, so
        // chunk boundaries fall at a different offset every round.
        const auto bytes = pattern(ReceiveLog::kChunkBytes + 1000 * round, round);
        log.append(bytes, static_cast<ReceiveLog::Millis>(round));
        expected.append(bytes.begin(), bytes.end());
        // The pane clears and lets go of all it had.
        log.addMark(Mark::Clear);
        view.update();
    }
    // A send after the last round: the raw file holds received bytes only, so expected does not
    // grow.
    log.addSend(std::vector<std::uint8_t> {1, 2, 3}, 9);
    EXPECT_TRUE(fileHolds(expected)) << "sends are not received bytes";
    // wait follows stop so the logger's thread has finished; the file and written() are final when
    // they are checked below.
    logger.stop();
    logger.wait();
    EXPECT_EQ(readFile(folder / "log"), expected);
    // written() counts the bytes put in the file, here the sum of the four rounds.
    EXPECT_EQ(logger.written(), expected.size());
    EXPECT_EQ(failure, 0);
}

TEST_F(Logging, InTerminalModeTheFileIsTheTerminalsHistory)
{
    append(log, "before logging\r\n");
    view.update();
    int error = 0;
    // The Terminal part of the request makes the logger write the history of the emulated screen,
    // which the test name calls the terminal's history, rather than the pane's lines.
    CaptureLogger::Request request {folder / "log", CaptureFormat::Text, view.endPoint(), view.options(),
        CaptureLogger::Request::Terminal {3, 20}};
    // The encoding is set on the request's own copy of the options, not on the view, and it
    // decides how the logger decodes the bytes below.
    request.options.encoding = comdebug::text::Encoding::Gb18030;
    ASSERT_TRUE(logger.start(
        request, [this](int e) { failure = e; }, error))
        << std::strerror(error);
    // Line editing and a countdown as the screen shows them, GB18030 text,
    // and a full-screen program whose screens never reach the history.
    append(log, "=> verxsion\b\b\b\b\b\x1b[Ksion\r\n");
    // The backspaces and spaces overwrite each digit in turn, so only "0" remains, and the
    // trailing space is dropped: the expected line is "autoboot:  0".
    append(log, "autoboot:  2 \b\b\b 1 \b\b\b 0 \r\n");
    append(log, "\xd6\xd0\xce\xc4\r\n");
    // Nothing written between entering and leaving the alternate screen, neither "vi screen" nor
    // "more", appears in the expected file.
    append(log, "\x1b[?1049h\x1b[2Jvi screen\r\n\r\n\r\n\r\nmore\x1b[?1049l");
    // The prompt has no line break; once the logger stops it is still written, as "$" and a
    // newline, without its trailing space.
    append(log, "$ ");
    // Lines are written as they leave the screen, before the log ends.
    EXPECT_TRUE(fileHolds("=> version\n"));
    logger.stop();
    logger.wait();
    // Traced for the first line: "=> verxsion" then five backspaces returns to just after "=>
    // ver", the erase removes "xsion" and "sion" completes "=> version".
    EXPECT_EQ(readFile(folder / "log"), "=> version\nautoboot:  0\n中文\n$\n");
    EXPECT_EQ(failure, 0);
}

TEST_F(Logging, TextIsThePanesTextAndTheLineBeingFilledIsNotHeldBack)
{
    // Timestamps and sent data change the pane's text, and the Text logger follows the view's
    // options passed at start, so the file must equal fileText(view).
    view.setOptions(ViewOptions {.timestamps = true, .showSent = true});
    // The TextMode mark placed before start makes the bytes that follow show as text lines rather
    // than hex.
    log.addMark(Mark::TextMode);
    start(CaptureFormat::Text);
    append(log, "hello\r\nno break yet");
    // "no break yet" is an unfinished line; fileHolds can only succeed if the logger writes it
    // without waiting for a line break.
    EXPECT_TRUE(fileHolds(fileText(view))) << "a device without line breaks is written as it comes";
    // With showSent on, this send shows in the pane, so the logged file must show it too at the
    // same place.
    log.addSend(std::vector<std::uint8_t> {'A', 'T'}, 1'700'000'000'100);
    append(log, "中文\r\n", 1'700'000'000'200);
    EXPECT_TRUE(fileHolds(fileText(view)));
    logger.stop();
    logger.wait();
    EXPECT_EQ(readFile(folder / "log"), fileText(view));
}

TEST_F(Logging, TextGoesOnAcrossAClearWhereThePaneStartsAfresh)
{
    // The file goes on across the clear instead of restarting: the open line "two" is ended at the
    // clear and "three" follows it.
    log.addMark(Mark::TextMode);
    start(CaptureFormat::Text);
    append(log, "one\r\ntwo");
    EXPECT_TRUE(fileHolds("one\ntwo"));
    log.addMark(Mark::Clear);
    append(log, "three\r\n");
    view.update(); // the pane lets go of what came before the clear
    EXPECT_EQ(fileText(view), "three\n");
    EXPECT_TRUE(fileHolds("one\ntwo\nthree\n"));
}

TEST_F(Logging, AHexLineWithItsCharactersIsWrittenOnlyAsFarAsItIsSettled)
{
    // With hexChars each line shows the values and then their characters, and the character column
    // changes as the line fills.
    view.setOptions(ViewOptions {.hexChars = true});
    start(CaptureFormat::Text);
    append(log, "AB");
    // "AB" is 0x41 0x42: the values are written at once, while their characters are held back
    // because the line is still open.
    EXPECT_TRUE(fileHolds("41 42 ")) << "the character column changes as the line fills";
    // This brings the total to 17 bytes. Going by the expectation below, the file then holds every
    // complete line of the view, plus only the value of the one byte on the line still being
    // filled.
    append(log, std::string(15, 'C'));
    logger.stop();
    logger.wait();
    // The file ends where the line being filled is settled: its values.
    const std::string text = fileText(view);
    EXPECT_EQ(readFile(folder / "log"), text.substr(0, text.rfind('\n') + 1) + "43 ");
}

TEST_F(Logging, FollowsTheCaptureAcrossAHangUpAndTheNextOpening)
{
    // The session appends what it reads from the device into the same log the logger follows.
    PortSession session(log);
    start(CaptureFormat::Raw);
    std::string expected;
    for (int opening = 0; opening < 2; ++opening) {
        // Each opening uses a fresh pseudo-terminal, so the second open is of a new device after
        // the first was lost.
        PtyDevice device;
        ASSERT_TRUE(session.open(device.devicePath(), comdebug::comm::PortSettings {115200}));
        const auto bytes = pattern(100'000, static_cast<std::size_t>(opening));
        ASSERT_TRUE(device.writeAll(bytes));
        expected.append(bytes.begin(), bytes.end());
        // Waiting until the log holds every byte sent so far, before the hang-up, means the
        // expected bytes are all in the log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == expected.size(); }, 20000));
        device.hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.state() == PortSession::State::Lost; }, 20000));
        // After Lost, close lets the next opening begin; the logger keeps following the same log
        // through it.
        session.close();
    }
    EXPECT_TRUE(fileHolds(expected));
    // Neither a lost port nor a close stops the logging.
    EXPECT_TRUE(logger.active());
}

// Each fault stops logging with its errno, once; the log goes on.
TEST_F(Logging, FaultsAtTheStartAreRefusedWithTheirReason)
{
    {
        // A regular file, so a path beneath it fails with ENOTDIR.
        std::ofstream(folder / "plain") << "a file";
    }
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {folder / "plain/log", ENOTDIR},
        {folder / std::string(300, 'n'), ENAMETOOLONG},
        {folder / "gone/log", ENOENT},
    };
    // Each path is refused with its own errno and leaves the logger inactive. The 300-character
    // name is longer than the usual 255-byte name limit of file systems.
    for (const auto& c : cases) {
        int error = 0;
        // The callback is empty: a refusal comes back through the return value and error, not
        // through the callback.
        EXPECT_FALSE(logger.start({c.path, CaptureFormat::Raw, {}, {}, {}}, {}, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_FALSE(logger.active());
    }
}

TEST_F(Logging, AFullDiskStopsLoggingWithOneReport)
{
    std::atomic<int> reports {0};
    int error = 0;
    // /dev/full opens, but every write to it fails with ENOSPC.
    ASSERT_TRUE(logger.start(
        {"/dev/full", CaptureFormat::Raw, {}, {}, {}},
        [&](int e) {
            failure = e;
            // Counting the reports shows the callback runs once, even though data keeps arriving.
            ++reports;
        },
        error));
    append(log, "no room for this");
    ASSERT_TRUE(eventually([&] { return !logger.active(); }));
    // Appended after the logger has stopped: it must cause no second report.
    append(log, "nor this");
    logger.wait();
    EXPECT_EQ(failure, ENOSPC);
    EXPECT_EQ(reports, 1);
    // 24 bytes is the 16 of "no room for this" plus the 8 of "nor this"; the log kept both.
    EXPECT_EQ(log.size(), 24U) << "the capture goes on";
}

TEST_F(Logging, AFileDeletedUnderTheLoggerStopsIt)
{
    start(CaptureFormat::Raw);
    append(log, "written");
    ASSERT_TRUE(fileHolds("written"));
    // Nothing more is appended after the removal; the logger notices it by itself and reports
    // ENOENT.
    std::filesystem::remove(folder / "log");
    ASSERT_TRUE(eventually([&] { return !logger.active(); }));
    EXPECT_EQ(failure, ENOENT);
}

// An allocation that fails as the logger starts, or a write that fails as it
// runs, leaves no descriptor open.
TEST_F(Logging, AFailedAllocationOrWriteLeavesNoDescriptorOpen)
{
    // The baseline count of open descriptors, checked after every failed start.
    const int descriptors = openDescriptors();
    const CaptureLogger::Request request {folder / "log", CaptureFormat::Raw, {}, {}, {}};
    int passing = 0;
    // Each pass calls failAllocation with the pass number. At the first pass in which
    // allocationFailed reports that no allocation was failed, the start must succeed and the loop
    // ends.
    for (;; ++passing) {
        int error = 0;
        failAllocation(passing);
        const bool started = logger.start(
            request, [this](int e) { failure = e; }, error);
        if (!allocationFailed()) {
            EXPECT_TRUE(started) << std::strerror(error);
            break;
        }
        EXPECT_FALSE(started) << "allocation " << passing;
        EXPECT_EQ(error, ENOMEM) << "allocation " << passing;
        EXPECT_FALSE(logger.active());
        // ASSERT stops at the first pass that leaves a descriptor open.
        ASSERT_EQ(openDescriptors(), descriptors) << "allocation " << passing;
    }
    EXPECT_GT(passing, 0) << "no allocation was failed";

    // Writes under the folder now fail with EIO. stopped is checked only after the second
    // failWritesUnder call, so an early return from the ASSERT cannot skip that call.
    failWritesUnder(folder.path().c_str(), EIO);
    append(log, "lost");
    const bool stopped = eventually([&] { return !logger.active(); });
    failWritesUnder("", 0);
    ASSERT_TRUE(stopped);
    logger.wait();
    EXPECT_EQ(failure, EIO);
    // The descriptor count is checked after wait, once the logger's thread has ended.
    EXPECT_EQ(openDescriptors(), descriptors);
}

// A logger stuck writing (to a pipe no one reads) does not hold up the next
// start: it returns while the old thread is still blocked, which writes what
// it had and ends once its reader comes.
TEST_F(Logging, StartingAnotherLogDoesNotWaitForOneStuckWriting)
{
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened first and without blocking, so that this open does not wait for a
    // writer and the logger's open for writing finds a reader.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    int error = 0;
    ASSERT_TRUE(logger.start({fifo, CaptureFormat::Raw, {}, {}, {}}, {}, error)) << std::strerror(error);
    // F_GETPIPE_SZ gives the pipe's capacity; four times as many bytes as that leave the logger
    // blocked in a write once the pipe is full.
    const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const auto bytes = pattern(static_cast<std::size_t>(capacity) * 4);
    log.append(bytes, 1);
    // FIONREAD gives the bytes waiting in the pipe, and -1 if the ioctl fails.
    const auto queued = [&] {
        int count = 0;
        return ::ioctl(reader.get(), FIONREAD, &count) == 0 ? count : -1;
    };
    ASSERT_TRUE(eventually([&] { return queued() == capacity; })) << "the pipe fills up";

    std::string received;
    // The reader is non-blocking, so the loop ends as soon as the pipe is empty.
    const auto drain = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    };
    // Should the start wait for the old thread, it would wait for ever: after
    // a while this reads the pipe, and the test fails.
    std::atomic<bool> returned {false};
    std::atomic<bool> drained {false};
    // If start has not returned within ten seconds, this thread drains the pipe until it does, so
    // the test can end, and drained records that this happened.
    std::thread rescue([&] {
        if (!eventually([&] { return returned.load(); }, std::chrono::seconds(10))) {
            drained = true;
            while (!returned) {
                drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    CaptureLogger::Request next {folder / "next", CaptureFormat::Raw, {}, {}, {}};
    // The new log starts after every byte so far, so the file "next" holds only later bytes.
    next.from.offset = log.size();
    const bool started = logger.start(next, {}, error);
    // Both counts are taken before returned is set, so the rescue thread cannot have drained yet.
    // A full pipe and two logger threads at this point show that start returned while the old
    // thread was still blocked.
    const int queuedThen = queued();
    const std::size_t loggersThen = threadsNamed("comdebug-log").size();
    returned = true;
    rescue.join();
    ASSERT_TRUE(started) << std::strerror(error);
    EXPECT_FALSE(drained) << "the start waited for the stuck logger";
    EXPECT_EQ(queuedThen, capacity) << "nothing was read while it started";
    EXPECT_EQ(loggersThen, 2U) << "the old logger was still there";

    // Its reader comes: the old logger writes what it had and ends.
    EXPECT_TRUE(eventually([&] {
        drain();
        return threadsNamed("comdebug-log").size() == 1;
    }));
    drain();
    // The old logger delivered all four pipe-fulls, in order, although a new log was started
    // meanwhile.
    EXPECT_TRUE(received == std::string(bytes.begin(), bytes.end())) << received.size() << " bytes";
    append(log, "next");
    // The new logger, started while the old one was blocked, writes later bytes to its own file.
    EXPECT_TRUE(fileHolds("next", "next"));
}

} // namespace
