// Files sent through the session's one send queue, the test playing the
// device on a pseudo-terminal, on a real Qt event loop.
#include "OpenFailureWords.h"
#include "PortSession.h"
#include "ProcessCounts.h"
#include "PtyDevice.h"
#include "ReceiveView.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::ViewOptions;
using comdebug::comm::PortSettings;
using comdebug::comm::WriteStatus;
using comdebug::session::FileSendEnd;
using comdebug::session::PortSession;
using comdebug::testing::PtyDevice;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761U + 1;
    for (auto& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

Bytes joined(std::initializer_list<const Bytes*> parts)
{
    Bytes all;
    for (const Bytes* part : parts)
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

std::u16string utf16(const std::string& utf8)
{
    const QString text = QString::fromStdString(utf8);
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

class FileSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        session.setNotes(comdebug::ui::wording::logNotes());
        ASSERT_TRUE(session.open(device.devicePath(), PortSettings {115200}))
            << comdebug::testing::reasonOf(session.openError());
    }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Until the writer is held up by a device that does not read: what the
    // device took of the file stays the same for a while.
    std::uint64_t stalled()
    {
        std::uint64_t last = ~std::uint64_t {0};
        for (int i = 0; i < 200; ++i) {
            QTest::qWait(50);
            const std::uint64_t now = session.fileProgress().sent;
            if (now == last)
                return now;
            last = now;
        }
        ADD_FAILURE() << "the file send never stalled";
        return last;
    }

    bool waitForEnd()
    {
        return QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000);
    }

    // The pane's lines of sends; only those about files with `files`.
    std::vector<std::u16string> sentLines(bool files = false)
    {
        view.update();
        std::vector<std::u16string> lines;
        view.forLines(0, view.lineCount(), [&](std::int64_t line, std::u16string_view text) {
            if (view.isSent(line) && (!files || text.starts_with(u"\u2192 \u6587\u4EF6")))
                lines.emplace_back(text);
            return true;
        });
        return lines;
    }

    QTemporaryDir folder;
    PtyDevice device;
    ReceiveLog log;
    ReceiveView view {log, ViewOptions {.showSent = true}};
    PortSession session {log};
    QSignalSpy ended {&session, &PortSession::fileSendEnded};
};

// The file's bytes go out whole and in their place between the sends around
// it, counted while they wait and as the device takes them; the pane shows
// one line for the file, in the HEX mode as well.
TEST_F(FileSend, AFileGoesOutWholeInItsPlaceAmongSends)
{
    const Bytes before {0x01, 0x02};
    const Bytes content = pattern(3'000'000 + 17, 1);
    const Bytes after {0x03, 0x04};
    const std::string path = write("firmware.bin", content);

    ASSERT_EQ(session.send(before).status, WriteStatus::Ok);
    const PortSession::FileSendOutcome outcome = session.sendFile(path);
    ASSERT_EQ(outcome.status, WriteStatus::Ok) << outcome.error;
    ASSERT_EQ(outcome.error, 0);
    ASSERT_EQ(session.send(after).status, WriteStatus::Ok);
    EXPECT_TRUE(session.fileProgress().active);

    // Held up by the device, the rest of the file and the send behind it wait.
    const std::uint64_t taken = stalled();
    EXPECT_LT(taken, content.size());
    EXPECT_EQ(session.pendingSendBytes(), content.size() - taken + after.size());
    EXPECT_TRUE(ended.isEmpty());

    const Bytes expected = joined({&before, &content, &after});
    EXPECT_TRUE(device.readExactly(expected.size(), 60s) == expected);
    ASSERT_TRUE(waitForEnd());
    QTest::qWait(100); // no second report
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].value<FileSendEnd>(), FileSendEnd::Done);
    const comdebug::session::FileProgress progress = session.fileProgress();
    EXPECT_FALSE(progress.active);
    EXPECT_EQ(progress.sent, content.size());
    EXPECT_EQ(progress.total, content.size());
    EXPECT_GT(progress.elapsed.count(), 0);
    EXPECT_EQ(session.pendingSendBytes(), 0u);
    EXPECT_EQ(session.counters().sentBytes, expected.size());
    EXPECT_EQ(sentLines(),
        (std::vector<std::u16string> {
            u"\u2192 01 02 ", utf16("→ 文件 firmware.bin（3000017 字节）"), u"\u2192 03 04 "}));
}

// Cancelled while it waits behind a send the device holds up, the file is
// taken out; cancelled while in writing, its piece under way is given up.
// Either way what was queued around it goes out, in order, and the log
// says how much of the file went.
TEST_F(FileSend, ACancelledFileEndsAtOnceAndWhatFollowsItStillGoes)
{
    const Bytes held = pattern(1 << 20, 2);
    const Bytes content = pattern(4 << 20, 3);
    const Bytes after {0xAA, 0xBB};
    const std::string path = write("big.bin", content);

    // While it waits.
    ASSERT_EQ(session.send(held).status, WriteStatus::Ok);
    ASSERT_EQ(session.sendFile(path).status, WriteStatus::Ok);
    ASSERT_EQ(session.send(after).status, WriteStatus::Ok);
    QTest::qWait(100);
    session.cancelFileSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ended.takeFirst()[0].value<FileSendEnd>(), FileSendEnd::Cancelled);
    EXPECT_EQ(session.fileProgress().sent, 0u);
    EXPECT_TRUE(device.readExactly(held.size() + after.size(), 60s) == joined({&held, &after}));

    // In writing.
    ASSERT_EQ(session.sendFile(path).status, WriteStatus::Ok);
    ASSERT_EQ(session.send(after).status, WriteStatus::Ok);
    stalled();
    session.cancelFileSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(ended.takeFirst()[0].value<FileSendEnd>(), FileSendEnd::Cancelled);
    EXPECT_FALSE(session.fileProgress().active);
    // What the device took, the piece given up included.
    const std::uint64_t taken = session.fileProgress().sent;
    ASSERT_GT(taken, 0u);
    ASSERT_LT(taken, content.size());
    const Bytes head(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(taken));
    EXPECT_TRUE(device.readExactly(taken + after.size(), 20s) == joined({&head, &after}));
    EXPECT_TRUE(device.readUntilQuiet(200ms).empty());
    EXPECT_EQ(session.pendingSendBytes(), 0u);

    const std::vector<std::u16string> lines = sentLines(true);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], utf16("→ 文件发送已取消（已发送 0 / 4194304 字节）"));
    EXPECT_EQ(lines[3], utf16("→ 文件发送已取消（已发送 " + std::to_string(taken) + " / 4194304 字节）"));
    QTest::qWait(100);
    EXPECT_TRUE(ended.isEmpty());
}

// Closing the port (as closing the window does) mid-file leaves no thread
// of the session and no descriptor behind, and says in the log how much
// went; no report of the closed opening follows.
TEST_F(FileSend, ClosingDuringAFileSendLeavesNothingBehind)
{
    const std::string path = write("big.bin", pattern(4 << 20, 4));
    session.close();
    const int descriptors = comdebug::testing::openDescriptors();
    const int threads = comdebug::testing::threads();
    ASSERT_TRUE(session.open(device.devicePath(), PortSettings {115200}));

    ASSERT_EQ(session.sendFile(path).status, WriteStatus::Ok);
    stalled();
    EXPECT_EQ(comdebug::testing::threadsNamed("comdebug-writer").size(), 1u);
    session.close();
    const std::uint64_t taken = session.fileProgress().sent;
    EXPECT_TRUE(comdebug::testing::threadsNamed("comdebug-writer").empty());
    EXPECT_EQ(comdebug::testing::threads(), threads);
    EXPECT_EQ(comdebug::testing::openDescriptors(), descriptors);
    EXPECT_FALSE(session.fileProgress().active);
    QTest::qWait(100);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(
        sentLines().back(), utf16("→ 文件发送已取消（已发送 " + std::to_string(taken) + " / 4194304 字节）"));
}

// What cannot be sent as a file is refused at once: nothing queued, nothing
// in the log, no report.
TEST_F(FileSend, WhatIsNotAReadableFileIsRefusedWithItsError)
{
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {folder.filePath("missing.bin").toStdString(), ENOENT},
        {folder.path().toStdString(), EISDIR},
        {"/dev/null", EINVAL},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        const PortSession::FileSendOutcome outcome = session.sendFile(c.path);
        EXPECT_EQ(outcome.status, WriteStatus::Failed) << c.path;
        EXPECT_EQ(outcome.error, c.error) << c.path;
    }
    // One file at a time.
    const std::string path = write("big.bin", pattern(4 << 20, 5));
    ASSERT_EQ(session.sendFile(path).status, WriteStatus::Ok);
    const PortSession::FileSendOutcome second = session.sendFile(path);
    EXPECT_EQ(second.status, WriteStatus::Failed);
    EXPECT_EQ(second.error, EBUSY);
    EXPECT_EQ(sentLines(), (std::vector<std::u16string> {utf16("→ 文件 big.bin（4194304 字节）")}));

    session.close();
    EXPECT_EQ(session.sendFile(path).status, WriteStatus::Closed);
    EXPECT_TRUE(ended.isEmpty());
}

// A file cut short while it is sent ends as a failed read with what went
// out of it; the send behind it still goes.
TEST_F(FileSend, AFileThatShrinksWhileSentEndsAsAFailedRead)
{
    const Bytes content = pattern(4 << 20, 6);
    const std::string path = write("shrinks.bin", content);
    const Bytes after {0x5A};
    ASSERT_EQ(session.sendFile(path).status, WriteStatus::Ok);
    ASSERT_EQ(session.send(after).status, WriteStatus::Ok);
    stalled();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);

    // The device reads again: the writer finishes its piece and finds no more.
    Bytes got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Bytes more = device.readUntilQuiet(20ms);
            got.insert(got.end(), more.begin(), more.end());
            return !ended.isEmpty();
        },
        20000));
    const Bytes rest = device.readUntilQuiet(200ms);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(ended[0][0].value<FileSendEnd>(), FileSendEnd::ReadFailed);
    EXPECT_EQ(ended[0][1].toInt(), ENODATA);
    const std::uint64_t sent = session.fileProgress().sent;
    ASSERT_LT(sent, content.size());
    const Bytes head(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(sent));
    EXPECT_TRUE(got == joined({&head, &after}));
    EXPECT_EQ(
        sentLines(true).at(1), utf16("→ 文件发送失败（已发送 " + std::to_string(sent) + " / 4194304 字节）"));
}

// The device going away mid-file ends it as a closed port, reported as the
// loss is; what was queued behind it is dropped.
TEST_F(FileSend, ADeviceThatGoesAwayEndsTheFileAsAClosedPort)
{
    QSignalSpy lost(&session, &PortSession::lost);
    ASSERT_EQ(session.sendFile(write("big.bin", pattern(4 << 20, 7))).status, WriteStatus::Ok);
    ASSERT_EQ(session.send(Bytes {0x01}).status, WriteStatus::Ok);
    stalled();
    device.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty() && !ended.isEmpty(); }, 20000));
    EXPECT_EQ(ended[0][0].value<FileSendEnd>(), FileSendEnd::PortClosed);
    EXPECT_EQ(session.pendingSendBytes(), 0u);
    EXPECT_EQ(sentLines().back(),
        utf16("→ 文件发送失败（已发送 " + std::to_string(session.fileProgress().sent) + " / 4194304 字节）"));
}

} // namespace
