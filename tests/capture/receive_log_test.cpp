#include "ReceiveLog.h"
#include "ReceiveView.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kChunk = ReceiveLog::kChunkBytes;

// A byte that tells where it is: a chunk read from the wrong place shows.
std::uint8_t byteAt(std::uint64_t offset)
{
    return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 20));
}

void appendPattern(ReceiveLog& log, std::uint64_t bytes)
{
    Bytes block(64 * 1024);
    for (std::uint64_t at = log.size(), end = at + bytes; at < end;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
        for (std::size_t i = 0; i < n; ++i)
            block[i] = byteAt(at + i);
        log.append({block.data(), n}, static_cast<ReceiveLog::Millis>(at / kChunk));
        at += n;
    }
}

// Reads [from, to) back piece by piece; the offset of the first wrong byte,
// or `to`.
std::uint64_t firstWrong(const ReceiveLog& log, std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t at = from; at < to;) {
        const ReceiveLog::Piece piece = log.piece(at, to);
        if (piece.empty())
            return at;
        for (std::uint8_t byte : piece.bytes()) {
            if (byte != byteAt(at))
                return at;
            ++at;
        }
    }
    return to;
}

class Folder {
public:
    Folder()
        : path_(std::filesystem::temp_directory_path() / ("comdebug-log-test-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path_);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    [[nodiscard]] std::string path() const { return path_.string(); }
    [[nodiscard]] std::size_t entries() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_))
            ++n;
        return n;
    }

private:
    std::filesystem::path path_;
};

// Past the budget the oldest chunks go to a file nobody can see, and every
// byte reads back in its place, in any order, however often.
TEST(ReceiveLog, ChunksOverTheBudgetMoveToAnUnnamedFileAndReadBack)
{
    Folder folder;
    ReceiveLog log;
    log.setSpillFolder(folder.path());
    log.setMemoryBudget(3 * kChunk);
    appendPattern(log, 12 * kChunk + 777);
    log.waitForMoves();

    EXPECT_LE(log.chunkMemory(), 3 * kChunk);
    // 13 chunks, the one being filled among the three kept.
    EXPECT_EQ(log.bytesOnDisk(), 10 * kChunk);
    EXPECT_EQ(folder.entries(), 0u) << "the file has a name";
    EXPECT_EQ(log.takeProblem().error, 0);
    EXPECT_EQ(firstWrong(log, 0, log.size()), log.size());
    // Backwards across chunk ends, as a scroll up reads.
    for (std::uint64_t at = log.size(); at > 100;) {
        at -= std::min<std::uint64_t>(at, 300 * 1024 + 7);
        ASSERT_EQ(firstWrong(log, at, at + 100), at + 100) << at;
    }
    // More arrive while older bytes are read: the memory stays bounded.
    appendPattern(log, 4 * kChunk);
    log.waitForMoves();
    EXPECT_LE(log.chunkMemory(), 3 * kChunk);
    EXPECT_EQ(firstWrong(log, 0, log.size()), log.size());
}

// A piece keeps its bytes whatever happens to its chunk meanwhile; a hold
// keeps what a clear would drop until it moves on.
TEST(ReceiveLog, PiecesAndHoldsOutliveClearsAndMoves)
{
    Folder folder;
    ReceiveLog log;
    log.setSpillFolder(folder.path());
    log.setMemoryBudget(2 * kChunk);
    appendPattern(log, 2 * kChunk);
    const ReceiveLog::Piece first = log.piece(10, 20);
    ReceiveLog::Hold hold = log.hold(kChunk + 5);

    appendPattern(log, 6 * kChunk);
    log.waitForMoves();
    log.discard(log.size());
    EXPECT_TRUE(log.piece(0, 10).empty()) << "the first chunk was let go";
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first.bytes()[3], byteAt(13));
    // The hold keeps everything from its chunk on, on the disk or not.
    EXPECT_EQ(firstWrong(log, kChunk + 5, log.size()), log.size());
    EXPECT_GT(log.bytesOnDisk(), 0u);

    hold.moveTo(5 * kChunk);
    EXPECT_TRUE(log.piece(4 * kChunk, 4 * kChunk + 1).empty());
    EXPECT_EQ(firstWrong(log, 5 * kChunk, log.size()), log.size());
    {
        const ReceiveLog::Hold gone = std::move(hold);
    }
    EXPECT_EQ(log.bytesOnDisk(), 0u);
    EXPECT_LE(log.chunkMemory(), kChunk);
}

// Where the file cannot be made or written, the capture stays in memory,
// whole, and the problem is told once.
TEST(ReceiveLog, ADiskThatFailsKeepsTheCaptureInMemory)
{
    Folder folder;
    std::filesystem::create_directories(folder.path());
    const std::string notAFolder = folder.path() + "/file";
    std::ofstream(notAFolder) << "x";

    struct Case {
        const char* name;
        std::string folder;
        rlim_t fileLimit;
        int error;
    };
    // As root a folder without rights is no obstacle; a full file is one
    // for everybody.
    const Case cases[] = {
        {"no folder", notAFolder + "/cache", RLIM_INFINITY, ENOTDIR},
        {"full file", folder.path() + "/cache", 2 * kChunk, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = c.fileLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        {
            ReceiveLog log;
            log.setSpillFolder(c.folder);
            log.setMemoryBudget(kChunk);
            appendPattern(log, 6 * kChunk);
            log.waitForMoves();
            appendPattern(log, 2 * kChunk);
            log.waitForMoves();
            const ReceiveLog::Problem problem = log.takeProblem();
            EXPECT_EQ(problem.error, c.error);
            EXPECT_EQ(problem.folder, c.folder);
            EXPECT_EQ(log.takeProblem().error, 0) << "told twice";
            EXPECT_EQ(firstWrong(log, 0, log.size()), log.size());
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
}

// The lines of a capture on the disk are those of the same capture in
// memory, also when everything is produced again under other options.
TEST(ReceiveLog, AViewReadsTheDiskAsItReadsMemory)
{
    Folder folder;
    ReceiveLog onDisk;
    onDisk.setSpillFolder(folder.path());
    onDisk.setMemoryBudget(kChunk);
    ReceiveLog inMemory;
    ReceiveView diskView(onDisk);
    ReceiveView memoryView(inMemory);
    std::string text;
    for (int i = 0; text.size() < 5 * kChunk; ++i)
        text += "line " + std::to_string(i) + (i % 7 == 0 ? std::string(3000, 'w') : "") + "\r\n";
    for (ReceiveLog* log : {&onDisk, &inMemory}) {
        log->addMark(ReceiveLog::Mark::TextMode);
        log->append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 1);
    }
    onDisk.waitForMoves();
    ASSERT_GT(onDisk.bytesOnDisk(), 3 * kChunk);
    for (const bool hex : {false, true}) {
        if (hex) {
            // Everything again from the start, all of it read from the disk.
            diskView.setOptions({.hexChars = true});
            memoryView.setOptions({.hexChars = true});
        }
        ASSERT_TRUE(diskView.update());
        ASSERT_TRUE(memoryView.update());
        ASSERT_EQ(diskView.lineCount(), memoryView.lineCount());
        for (std::int64_t line = 0; line < diskView.lineCount(); line += 97)
            ASSERT_EQ(diskView.line(line), memoryView.line(line)) << line;
        EXPECT_EQ(diskView.line(diskView.lineCount() - 2), memoryView.line(memoryView.lineCount() - 2));
    }
}

// The port's reader appends and a clear comes from the window while
// another thread reads the log behind a hold (for the thread sanitizer).
TEST(ReceiveLog, ReadsFromAnotherThreadWhileItGrowsAndMoves)
{
    Folder folder;
    ReceiveLog log;
    log.setSpillFolder(folder.path());
    log.setMemoryBudget(2 * kChunk);
    constexpr std::uint64_t kTotal = 12 * kChunk;
    ReceiveLog::Hold hold = log.hold(0);
    std::thread appender([&] { appendPattern(log, kTotal); });
    std::uint64_t read = 0;
    std::uint64_t wrong = kTotal;
    while (read < kTotal) {
        const std::uint64_t size = log.size();
        if (read == size) {
            std::this_thread::yield();
            continue;
        }
        const std::uint64_t end = firstWrong(log, read, size);
        if (end != size) {
            wrong = end;
            break;
        }
        read = size;
        hold.moveTo(read);
        log.discard(read);
    }
    appender.join();
    EXPECT_EQ(wrong, kTotal);
    EXPECT_EQ(read, kTotal);
}

} // namespace
