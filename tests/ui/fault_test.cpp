// The window against a device that fails: hang-ups in every state the port
// can be in, hang-ups over and over, a device that comes back at the same
// path, one that stops reading, stale input and reads cut anywhere. The test
// plays the device on the master side of a real pseudo-terminal.

#include "WindowFixture.h"

#include "PtyDevice.h"
#include "ReferencePane.h"
#include "SystemFaults.h"

#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>
#include <sys/ioctl.h>
#include <thread>

namespace comdebug::ui::testing {
namespace {

using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;

// What a window can leave behind: descriptors and threads of the process.
struct Resources {
    int descriptors = 0;
    int threads = 0;
    friend bool operator==(const Resources&, const Resources&) = default;
    friend void PrintTo(const Resources& r, std::ostream* out)
    {
        *out << r.descriptors << " descriptors, " << r.threads << " threads";
    }
};

Resources now()
{
    return {countEntries("/proc/self/fd"), countEntries("/proc/self/task")};
}

std::string_view asText(const QByteArray& bytes)
{
    return {bytes.data(), static_cast<std::size_t>(bytes.size())};
}

// `bytes` as a HEX entry: values each followed by a space.
QString hexText(const QByteArray& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        text += QLatin1Char(kDigits[byte >> 4]);
        text += QLatin1Char(kDigits[byte & 0x0F]);
        text += QLatin1Char(' ');
    }
    return text;
}

// The window is given one stable path, a symbolic link, that the test points
// at a new pseudo-terminal whenever the device "comes back", as a udev rule
// gives a re-plugged adapter the same name.
class FaultWindow : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        link = folder.filePath(QStringLiteral("port"));
        makeWindow({link});
        // The thread sanitizer starts a thread of its own when the process
        // first creates one: that is not the window's.
        std::thread([] {}).join();
        before = now();
    }

    // A new device at the stable path; the one before is let go.
    PtyDevice& plug()
    {
        device.emplace();
        device->holdDevice();
        const QString next = folder.filePath(QStringLiteral("port.next"));
        const std::string target = device->devicePath();
        EXPECT_EQ(::symlink(target.c_str(), next.toLocal8Bit().constData()), 0);
        EXPECT_EQ(::rename(next.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
        return *device;
    }

    QString lostMessage() const { return QStringLiteral(u"端口 ") + link + QStringLiteral(u" 已断开！"); }

    void expectClosed()
    {
        EXPECT_EQ(button("portButton")->text(), QStringLiteral(u"打开串行口"));
        EXPECT_FALSE(window->session().hasReader());
        EXPECT_EQ(window->session().descriptor(), -1);
        EXPECT_EQ(window->session().pendingSendBytes(), 0u);
    }

    void write(const QByteArray& bytes) { ASSERT_TRUE(device->writeAll(asText(bytes))); }

    // Waits, without running the window's event loop, until the receive
    // reader has read everything the device sent: a hang-up throws away what
    // the line still holds, as pulling a cable does.
    void waitUntilTheReaderReadAll()
    {
        int quiet = 0;
        for (int tries = 0; quiet < 10 && tries < 10000; ++tries) {
            int waiting = -1;
            ASSERT_EQ(::ioctl(window->session().descriptor(), FIONREAD, &waiting), 0);
            quiet = waiting == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(quiet, 10) << "the reader stopped reading";
    }

    QTemporaryDir folder;
    QString link;
    std::optional<PtyDevice> device;
    Resources before; // with the window, before any device
};

// --- A hang-up in each state of the port -----------------------------------

enum class State { RightAfterOpening, WhileAReadWaits, DuringALongSend, WithBytesNotYetShown };

class HangUp : public FaultWindow, public ::testing::WithParamInterface<State> { };

TEST_P(HangUp, ClosesThePortWithOneMessageAndLeavesNothingRunning)
{
    plug();
    open();
    ASSERT_TRUE(window->session().hasReader());
    QByteArray burst;
    switch (GetParam()) {
    case State::RightAfterOpening: // the reader may not have reached its first read
        break;
    case State::WhileAReadWaits:
        write("\x01\x02");
        ASSERT_TRUE(waitForPane(QStringLiteral("01 02 ")));
        QTest::qWait(200); // quiet: the reader is back waiting for input
        break;
    case State::DuringALongSend:
        get<QRadioButton>("sendText")->click(); // ASCII: the entry's letters are its bytes
        sendText(letters(1 << 20, 'a'));
        ASSERT_GT(window->session().pendingSendBytes(), 0u) << "the device took a megabyte without reading";
        QTest::qWait(50); // the writer thread waits for room
        break;
    case State::WithBytesNotYetShown:
        // Text that takes the pane several turns of the event loop to take in
        // (a Release build takes in about 1 MB a turn here), none of it taken
        // in yet: the event loop has not run since the open. A hang-up acted
        // on before the pane caught up would cut it short.
        get<QRadioButton>("receiveText")->click();
        burst = QByteArray("\xE4\xB8\xAD\xE6\x96\x87 ABC\r\n").repeated(400 * 1000);
        write(burst);
        waitUntilTheReaderReadAll();
        ASSERT_EQ(pane()->view().consumed(), 0u);
        break;
    }

    // What the pane has taken in when the user reads the message.
    std::uint64_t shown = 0;
    window->setMessageHandler([&](const QString& text, QMessageBox::Icon icon) {
        messages.push_back({text, icon});
        shown = pane()->view().consumed();
    });
    device->hangUp();
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(messages[0].text, lostMessage());
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    expectClosed();
    if (GetParam() == State::WithBytesNotYetShown) {
        EXPECT_EQ(shown, static_cast<std::uint64_t>(burst.size())) << "bytes received before the hang-up";
    }

    EXPECT_TRUE(nothingSpins());
    EXPECT_EQ(messages.size(), 1u) << "told once";
    device.reset();
    EXPECT_EQ(now(), before);
}

void PrintTo(State state, std::ostream* out)
{
    constexpr const char* kNames[]
        = {"RightAfterOpening", "WhileAReadWaits", "DuringALongSend", "WithBytesNotYetShown"};
    *out << kNames[static_cast<int>(state)];
}

std::string stateName(const ::testing::TestParamInfo<State>& info)
{
    return ::testing::PrintToString(info.param);
}

INSTANTIATE_TEST_SUITE_P(InEachState, HangUp,
    ::testing::Values(State::RightAfterOpening, State::WhileAReadWaits, State::DuringALongSend,
        State::WithBytesNotYetShown),
    stateName);

// --- Over and over, and the device coming back -----------------------------

TEST_F(FaultWindow, TwoHundredHangUpsInARowEachToldOnceAndNothingLeft)
{
    constexpr int kCycles = 200;
    QByteArray streamed; // everything the devices sent, in order
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        plug();
        open();
        ASSERT_TRUE(window->session().hasReader());
        const QByteArray bytes = QByteArray::number(cycle).repeated(8);
        streamed += bytes;
        write(bytes);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pane()->view().consumed() == static_cast<std::uint64_t>(streamed.size()); }, 20000));
        device->hangUp();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return messages.size() > static_cast<std::size_t>(cycle); }, 20000));
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(cycle) + 1);
        EXPECT_EQ(messages.back().text, lostMessage());
        expectClosed();
    }
    device.reset();
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kCycles));
    EXPECT_EQ(now(), before);
    comdebug::testing::ReferencePane reference;
    reference.received({reinterpret_cast<const std::uint8_t*>(streamed.constData()),
        static_cast<std::size_t>(streamed.size())});
    EXPECT_TRUE(paneText() == QString::fromStdU16String(reference.shown()))
        << "a byte lost, doubled or out of order";
}

TEST_F(FaultWindow, TheDeviceComingBackAtTheSamePathOpensAgainAndBytesFlow)
{
    const std::string first = plug().devicePath();
    open();
    write("\x11");
    ASSERT_TRUE(waitForPane(QStringLiteral("11 ")));
    device->hangUp();
    ASSERT_TRUE(waitForMessage());
    expectClosed();

    // Another pseudo-terminal number behind the same path: nothing of the old
    // device may be kept. The old number is free again once its master is
    // gone; should it come back, it is kept taken and another one plugged.
    std::optional<PtyDevice> sameNumber;
    if (plug().devicePath() == first) {
        sameNumber = std::move(device);
        plug();
    }
    ASSERT_NE(device->devicePath(), first);
    messages.clear();
    open();
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    ASSERT_TRUE(window->session().hasReader());
    write("\x22\x33");
    EXPECT_TRUE(waitForPane(QStringLiteral("11 22 33 "))) << paneText().toStdString();
    sendText(QStringLiteral("44"));
    EXPECT_EQ(device->readExactly(1, 10s), std::vector<std::uint8_t> {0x44});
    EXPECT_TRUE(messages.empty());
}

// --- Memory running out ----------------------------------------------------

// When the receive log can take no more, the port closes cleanly and says
// why, and everything received before stays in the pane.
TEST_F(FaultWindow, RunningOutOfMemoryClosesThePortAndKeepsWhatCame)
{
    plug();
    open();
    const QByteArray first(capture::ReceiveLog::kChunkBytes - 16, '\x5A');
    write(first);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane()->view().consumed() == static_cast<std::uint64_t>(first.size()); }, 30000));
    const std::int64_t lines = pane()->lineCount();

    comdebug::testing::failMappingsOf(capture::ReceiveLog::kChunkBytes, true);
    write(QByteArray(4000, '\x6B'));
    const bool told = waitForMessage(30000);
    comdebug::testing::failMappingsOf(capture::ReceiveLog::kChunkBytes, false);
    ASSERT_TRUE(told);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
        QStringLiteral(u"端口 ") + link
            + QStringLiteral(u" 已关闭：内存不足，无法再接收数据！\n已接收的数据仍在显示区中。"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
    expectClosed();
    EXPECT_EQ(pane()->view().consumed(), capture::ReceiveLog::kChunkBytes) << "what fitted is all there";
    EXPECT_EQ(pane()->lineCount(), lines + 1);
    EXPECT_EQ(pane()->view().line(0), QStringLiteral("5A ").repeated(16).toStdU16String());
    EXPECT_EQ(pane()->view().line(lines), QStringLiteral("6B ").repeated(16).toStdU16String())
        << "the bytes that fitted";

    messages.clear();
    open();
    EXPECT_TRUE(messages.empty());
    write("\x7C");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pane()->view().consumed() == capture::ReceiveLog::kChunkBytes + 1; }, 20000));
}

// --- A device that stops reading -------------------------------------------

TEST_F(FaultWindow, AMegabyteForADeviceThatDoesNotReadNeitherFreezesTheWindowNorHoldsUpClosing)
{
    plug();
    const Resources plugged = now();
    open();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    QByteArray megabyte(1 << 20, '\0');
    for (qsizetype i = 0; i < megabyte.size(); ++i)
        megabyte[i] = static_cast<char>(i);
    sendText(hexText(megabyte)); // HEX, as the window starts
    ASSERT_GT(window->session().pendingSendBytes(), 0u) << "the device took a megabyte without reading";
    const int atSend = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= atSend + 20; }, 20000)) << ticks - atSend << " ticks";
    EXPECT_GT(window->session().pendingSendBytes(), 0u) << "the device still reads nothing";

    open(); // closes
    expectClosed();
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    EXPECT_EQ(now(), plugged);
}

// --- Stale input and reads cut anywhere ------------------------------------

class StaleInput : public FaultWindow, public ::testing::WithParamInterface<bool> { };

TEST_P(StaleInput, WrittenWhileThePortWasClosedNeverShows)
{
    const bool openedBefore = GetParam();
    plug();
    QString expected;
    if (openedBefore) {
        open();
        write("\x01");
        ASSERT_TRUE(waitForPane(QStringLiteral("01 ")));
        open(); // closes
        expected = QStringLiteral("01 ");
    }
    write(QByteArray(100, '\xEE'));
    open();
    ASSERT_TRUE(window->session().hasReader());
    write("\x02\x03");
    EXPECT_TRUE(waitForPane(expected + QStringLiteral("02 03 "))) << paneText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BeforeTheFirstOpenAndAfterAClose, StaleInput, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& param) {
        return std::string(param.param ? "AfterAClose" : "BeforeTheFirstOpen");
    });

// Every kind of boundary a read can cut: inside a two-, three- and four-byte
// character, between CR and LF, after a lone CR, inside a bad sequence. Its
// text ends every decoding it starts, so it can be repeated.
const QByteArray kMixed(
    "ab\xE4\xB8\xAD\r\n"
    "c\rd\ne\xFF"
    "f\xE4\xB8g\xC3\xA9\r\r\n\n\xF0\x9F\x98\x80\xC2\xB1h\x01\x7F\t\xC3(\xED\xA0\x80z\r\n");
const QString kMixedText = QStringLiteral(u"ab中\r\nc\r\nd\r\ne\uFFFDf\uFFFD\uFFFDgé\r\n\r\n\r\n"
                                          u"\U0001F600±h\u2401\u2421\t\uFFFD(\uFFFD\uFFFD\uFFFDz\r\n");

class Chunking : public FaultWindow {
protected:
    void SetUp() override
    {
        FaultWindow::SetUp();
        get<QRadioButton>("receiveText")->click(); // ASCII; the change of mode puts a break first
        plug();
        open();
        ASSERT_TRUE(window->session().hasReader());
    }

    // Writes `stream` in pieces of `size` bytes, each taken in by the pane
    // before the next goes: every piece ends a read.
    void deliver(const QByteArray& stream, qsizetype size)
    {
        for (qsizetype at = 0; at < stream.size(); at += size) {
            write(stream.mid(at, size));
            const auto end = static_cast<std::uint64_t>(std::min(at + size, stream.size()));
            ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->view().consumed() == end; }, 20000))
                << "stuck at " << pane()->view().consumed() << " of " << end;
        }
    }

    // The text, and the line count that the scroll bars follow.
    void expectPane(const QString& expected)
    {
        EXPECT_TRUE(paneText() == expected) << paneText().left(2000).toStdString();
        EXPECT_EQ(pane()->lineCount(), expected.count(QStringLiteral("\r\n")) + 1);
    }
};

TEST_F(Chunking, OneByteReadsGiveTheTextOfTheWholeStream)
{
    deliver(kMixed.repeated(2), 1);
    expectPane(QStringLiteral("\r\n") + kMixedText.repeated(2));
}

TEST_F(Chunking, ReadsOf4095BytesCutAtEveryPlaceAndGiveTheSameText)
{
    // The pattern's length and 4095 have no common factor: the cuts fall at
    // each of its bytes in turn.
    ASSERT_EQ(kMixed.size(), 41); // prime, and no factor of 4095
    constexpr int repeats = 4096; // 41 cuts, one at each of the pattern's places
    deliver(kMixed.repeated(repeats), 4095);
    expectPane(QStringLiteral("\r\n") + kMixedText.repeated(repeats));
}

} // namespace
} // namespace comdebug::ui::testing
