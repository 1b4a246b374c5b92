// The port session against pseudo-terminals, the test playing the device, on
// a real Qt event loop and without widgets.
#include "Eventually.h"
#include "NotifierCheck.h"
#include "OpenFailureWords.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "ReceiveView.h"
#include "SystemFaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::comm::PortSettings;
using comdebug::comm::WriteStatus;
using comdebug::session::PortSession;
using comdebug::testing::eventually;
using comdebug::testing::PtyDevice;
using comdebug::text::Encoding;
using comdebug::text::EntryError;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Mark = ReceiveLog::Mark;
using State = PortSession::State;

const PortSettings k115200 {115200};

class Session : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.open(device.devicePath(), k115200)) << reason(); }

    std::string reason() const { return comdebug::testing::reasonOf(session.openError()); }

    // The text of everything received, as the pane would show it.
    std::u16string text()
    {
        view.update();
        return view.text();
    }
    bool waitForText(const std::u16string& expected)
    {
        return QTest::qWaitFor([&] { return text() == expected; }, 20000);
    }

    PtyDevice device;
    ReceiveLog log;
    ReceiveView view {log};
    PortSession session {log};
    QSignalSpy received {&session, &PortSession::received};
    QSignalSpy lost {&session, &PortSession::lost};
};

TEST_F(Session, HandsOverWhatArrivesInOrderAcrossReadsAndModes)
{
    EXPECT_EQ(session.state(), State::Open);
    EXPECT_TRUE(session.hasReader());
    EXPECT_GE(session.descriptor(), 0);

    Bytes stream(40);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(device.writeAll(stream));
    const std::u16string hex = u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
                               u"10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \r\n"
                               u"20 21 22 23 24 25 26 27 ";
    ASSERT_TRUE(waitForText(hex)) << std::string(text().begin(), text().end());

    // A character and a CR LF split across reads still come out whole.
    log.addMark(Mark::TextMode);
    ASSERT_TRUE(device.writeAll(std::string_view("\xE4\xB8")));
    QTest::qWait(50);
    ASSERT_TRUE(device.writeAll(std::string_view("\xAD\r")));
    QTest::qWait(50);
    ASSERT_TRUE(device.writeAll(std::string_view("\nok")));
    EXPECT_TRUE(waitForText(hex + u"\u4E2D\r\nok"));
    EXPECT_TRUE(lost.isEmpty());

    session.close();
    EXPECT_EQ(session.state(), State::Closed);
    EXPECT_FALSE(session.hasReader());
    EXPECT_EQ(session.descriptor(), -1);
    EXPECT_TRUE(comdebug::testing::threadsNamed("comdebug-reader").empty());
}

// Hand-overs are paced by frames, never one per read: the count of received()
// can only fall behind this bound when the machine is loaded, never pass it.
TEST_F(Session, AFloodIsHandedOverAtMostOncePerFrame)
{
    constexpr std::size_t kBytes = 8 << 20;
    QElapsedTimer clock;
    clock.start();
    std::thread feeder([&] {
        Bytes chunk(4096, 0x5A);
        for (std::size_t sent = 0; sent < kBytes; sent += chunk.size())
            if (!device.writeAll(chunk))
                return;
    });
    const bool all = QTest::qWaitFor([&] { return log.size() >= kBytes; }, 60000);
    feeder.join();
    QTest::qWait(50); // the last hand-over
    ASSERT_TRUE(all) << log.size();
    const qint64 frames = clock.elapsed() / 15 + 2; // a coarse timer may fire 5 % early
    EXPECT_LE(received.size(), frames) << "over " << clock.elapsed() << " ms";
    EXPECT_GE(received.size(), 1);
}

TEST_F(Session, AHangUpIsReportedOnceAfterTheBytesBeforeIt)
{
    QSignalSpy order(&session, &PortSession::received);
    ASSERT_TRUE(device.writeAll(std::string_view("\xAA")));
    ASSERT_TRUE(waitForText(u"AA "));
    const auto receivedBefore = received.size();
    device.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 20000));
    EXPECT_GT(received.size(), receivedBefore) << "the end of the stream is handed over first";
    EXPECT_EQ(lost.takeFirst().at(0).value<PortSession::Loss>(), PortSession::Loss::DeviceGone);
    EXPECT_EQ(session.state(), State::Lost);
    EXPECT_EQ(text(), u"AA ");
    EXPECT_EQ(session.sendEntry(u"55", true).status, WriteStatus::Gone);

    QTest::qWait(1200); // longer than a read's time-out: nothing more to report
    EXPECT_TRUE(lost.isEmpty());
    session.close();
    EXPECT_EQ(session.state(), State::Closed);
    EXPECT_FALSE(session.hasReader());
}

TEST_F(Session, ReportsOfAnOpeningAreDroppedWhenItIsClosedFirst)
{
    device.hangUp();
    // The reader has told of the hang-up once its thread is gone; closed
    // before the event loop ran, the report belongs to an opening that no
    // longer exists.
    ASSERT_TRUE(comdebug::testing::eventually(
        [] { return comdebug::testing::threadsNamed("comdebug-reader").empty(); }));
    session.close();
    PtyDevice next; // opened again at once, as a quick second click does
    ASSERT_TRUE(session.open(next.devicePath(), k115200)) << reason();
    QTest::qWait(100);
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_EQ(session.state(), State::Open);
}

// The reader runs for the whole opening: a send neither stops nor replaces
// it, and what arrives meanwhile is all there, in order.
TEST_F(Session, SendsGoOutWhileTheSameReaderGoesOnReading)
{
    const std::vector<pid_t> readers = comdebug::testing::threadsNamed("comdebug-reader");
    ASSERT_EQ(readers.size(), 1u);
    std::thread talker([&] {
        for (int i = 0; i < 200; ++i)
            device.writeAll(Bytes {static_cast<std::uint8_t>(i)});
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(session.sendEntry(u"55 AA", true).status, WriteStatus::Ok);
        QCoreApplication::processEvents();
    }
    talker.join();
    std::u16string expected;
    for (int i = 0; i < 200; ++i) {
        static constexpr char16_t digits[] = u"0123456789ABCDEF";
        if (i > 0 && i % 16 == 0)
            expected += u"\r\n";
        expected += {digits[i >> 4], digits[i & 15], u' '};
    }
    EXPECT_TRUE(waitForText(expected));
    EXPECT_EQ(comdebug::testing::threadsNamed("comdebug-reader"), readers);
    Bytes sent;
    for (int i = 0; i < 50; ++i)
        sent.insert(sent.end(), {0x55, 0xAA});
    EXPECT_EQ(device.readExactly(sent.size(), 10s), sent);
}

TEST_F(Session, AnEntryGoesOutAsEncodedOrNotAtAll)
{
    struct Case {
        std::u16string typed;
        bool hex;
        Encoding encoding;
        Bytes onTheLine;
        EntryError refusal;
        char32_t refused = 0;
    };
    const Case cases[] = {
        {u"55 AA 00 FF", true, Encoding::Utf8, {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {u"AT Z", false, Encoding::Utf8, {0x41, 0x54, 0x5A}, EntryError::None},
        {u"\u4E2D", false, Encoding::Utf8, {0xE4, 0xB8, 0xAD}, EntryError::None},
        {u"\u4E2D", false, Encoding::Gb18030, {0xD6, 0xD0}, EntryError::None},
        {u"\u4E2D", false, Encoding::Big5, {0xA4, 0xA4}, EntryError::None},
        {u"a\u20AC", false, Encoding::Latin1, {}, EntryError::Unrepresentable, U'\u20AC'},
        {u"12 3G 45", true, Encoding::Utf8, {}, EntryError::NotHex},
        {u"55 AA 0", true, Encoding::Utf8, {}, EntryError::OddDigitCount},
        {u"  \t", true, Encoding::Utf8, {}, EntryError::None},
        {u" ", false, Encoding::Utf8, {}, EntryError::None},
    };
    ReceiveView sends(log, ViewOptions {.showSent = true});
    std::u16string shown;
    for (const Case& c : cases) {
        const std::string what(c.typed.begin(), c.typed.end());
        const PortSession::SendOutcome outcome = session.sendEntry(c.typed, c.hex, c.encoding);
        EXPECT_EQ(outcome.refusal, c.refusal) << what;
        EXPECT_EQ(outcome.unrepresentable, c.refused) << what;
        EXPECT_EQ(outcome.status, WriteStatus::Ok) << what;
        EXPECT_EQ(device.readUntilQuiet(200ms), c.onTheLine) << what;
        // What went out is in the log as a send, in the receive mode's form.
        if (!c.onTheLine.empty()) {
            shown += u"\u2192 ";
            for (const std::uint8_t byte : c.onTheLine) {
                constexpr char16_t kDigits[] = u"0123456789ABCDEF";
                shown += {kDigits[byte >> 4], kDigits[byte & 0xF], u' '};
            }
            shown += u"\r\n";
        }
    }
    ASSERT_TRUE(sends.update());
    EXPECT_TRUE(sends.text() == shown);
    EXPECT_EQ(session.counters().sentBytes, 14u);
    session.close();
    EXPECT_EQ(session.sendEntry(u"55", true).status, WriteStatus::Closed);
}

// Bytes both ways and frames received: counted from the opening, a frame
// being what follows a pause of at least the gap; a reset counts afresh.
TEST_F(Session, CountsBytesBothWaysAndFramesSinceTheOpening)
{
    session.setFrameGap(250);
    for (int frame = 0; frame < 3; ++frame) {
        // Each frame in two writes well within the gap, then a pause past it.
        ASSERT_TRUE(device.writeAll(Bytes(5, 0x41)));
        QTest::qWait(10);
        ASSERT_TRUE(device.writeAll(Bytes(5, 0x42)));
        QTest::qWait(600);
    }
    ASSERT_TRUE(eventually([&] { return session.counters().receivedBytes == 30; }));
    EXPECT_EQ(session.counters().receivedFrames, 3u);
    ASSERT_EQ(session.sendEntry(u"01 02 03", true).status, WriteStatus::Ok);
    EXPECT_EQ(session.counters().sentBytes, 3u);
    EXPECT_EQ(device.readUntilQuiet(200ms), (Bytes {1, 2, 3}));

    session.resetCounters();
    EXPECT_EQ(session.counters(), (comdebug::session::Traffic::Counts {}));
    ASSERT_TRUE(device.writeAll(Bytes(7, 0x43)));
    ASSERT_TRUE(eventually([&] { return session.counters().receivedBytes == 7; }));
    EXPECT_EQ(session.counters().receivedFrames, 1u);

    // A new opening starts from zero.
    ASSERT_TRUE(session.open(device.devicePath(), k115200));
    EXPECT_EQ(session.counters(), (comdebug::session::Traffic::Counts {}));
}

// When the log can take no more, reception ends cleanly: what arrived before
// stays, the session says why, and the port can be closed and opened again.
TEST_F(Session, RunningOutOfMemoryEndsReceptionAndKeepsWhatCame)
{
    const Bytes first(ReceiveLog::kChunkBytes - 10, 0x11);
    ASSERT_TRUE(device.writeAll(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == first.size(); }, 20000));

    comdebug::testing::failMappingsOf(ReceiveLog::kChunkBytes, true);
    ASSERT_TRUE(device.writeAll(Bytes(4000, 0x22)));
    const bool told = QTest::qWaitFor([&] { return !lost.isEmpty(); }, 20000);
    comdebug::testing::failMappingsOf(ReceiveLog::kChunkBytes, false);
    ASSERT_TRUE(told);
    EXPECT_EQ(lost.takeFirst().at(0).value<PortSession::Loss>(), PortSession::Loss::OutOfMemory);
    EXPECT_EQ(session.state(), State::Lost);
    EXPECT_EQ(log.size(), ReceiveLog::kChunkBytes) << "the bytes that fitted are kept";
    view.update();
    EXPECT_EQ(view.line(0), u"11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 ");

    session.close();
    EXPECT_FALSE(session.hasReader());
    ASSERT_TRUE(session.open(device.devicePath(), k115200)) << reason();
    ASSERT_TRUE(device.writeAll(std::string_view("\x33")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.size() == ReceiveLog::kChunkBytes + 1; }, 20000));
}

TEST(SessionThreads, AReaderTheSystemRefusesLeavesThePortOpenWithoutOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an unprivileged user with no processes left";
    PtyDevice device;
    ASSERT_EQ(chmod(device.devicePath().c_str(), 0666), 0);
    // In a child: an unprivileged user whose process limit is used up can
    // create no thread.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const rlimit none {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        ReceiveLog log;
        PortSession session(log);
        if (!session.open(device.devicePath(), k115200))
            _exit(12);
        if (session.hasReader())
            _exit(13);
        if (session.state() != State::Open)
            _exit(14);
        session.close();
        _exit(session.state() == State::Closed ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SessionOpen, AFailedOpenLeavesItClosedAndSaysWhy)
{
    ReceiveLog log;
    PortSession session(log);
    EXPECT_FALSE(session.open("/dev/comdebug-no-such-device", k115200));
    EXPECT_EQ(session.state(), State::Closed);
    EXPECT_FALSE(session.hasReader());
    EXPECT_NE(comdebug::testing::reasonOf(session.openError()).find("/dev/comdebug-no-such-device"),
        std::string::npos);
    session.close(); // harmless when closed
    EXPECT_EQ(session.state(), State::Closed);
}

TEST(SessionEnd, TheWakesNotifierGoesBeforeItsDescriptor)
{
    PtyDevice device;
    ReceiveLog log;
    auto session = std::make_unique<PortSession>(log);
    ASSERT_TRUE(session->open(device.devicePath(), k115200));
    // A wake left pending: bytes handed over that the event loop never took.
    ASSERT_TRUE(device.writeAll("pending"));
    ASSERT_TRUE(eventually([&] { return log.size() == 7; }));
    const comdebug::testing::NotifierCheck check(*session);
    session.reset();
    EXPECT_GE(check.watched, 1);
    EXPECT_EQ(check.outlived, 0);
}

} // namespace
