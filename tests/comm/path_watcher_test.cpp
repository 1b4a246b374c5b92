// The watch on one path's folder, in a temporary folder and in /dev/pts.
#include "PathWatcher.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using comdebug::comm::PathWatcher;
using comdebug::comm::PseudoTerminal;
namespace fs = std::filesystem;

bool readable(int descriptor, int timeoutMs)
{
    pollfd wanted {descriptor, POLLIN, 0};
    return ::poll(&wanted, 1, timeoutMs) == 1 && (wanted.revents & POLLIN) != 0;
}

bool told(PathWatcher& watcher)
{
    return readable(watcher.descriptor(), 5000) && watcher.drain();
}

class PathWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "path_watcher_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // As a stable name is replaced: made aside, then renamed over.
    void pointLink(const std::string& name, const std::string& target)
    {
        fs::create_symlink(target, folder / (name + ".next"));
        fs::rename(folder / (name + ".next"), folder / name);
    }

    fs::path folder;
};

TEST_F(PathWatch, TellsOfItsEntryOnlyCreatedMovedInOrGivenPermissions)
{
    PathWatcher watcher(folder / "port");
    ASSERT_GE(watcher.descriptor(), 0);

    std::ofstream(folder / "other").put('x');
    pointLink("elsewhere", "/nonexistent");
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    EXPECT_FALSE(watcher.drain());

    pointLink("port", "/nonexistent");
    EXPECT_TRUE(told(watcher)); // moved in

    fs::remove(folder / "port");
    EXPECT_FALSE(watcher.drain()); // going away is not coming back

    std::ofstream(folder / "port").put('x');
    EXPECT_TRUE(told(watcher)); // created
    ASSERT_EQ(::chmod((folder / "port").c_str(), 0600), 0);
    EXPECT_TRUE(told(watcher)); // given new permissions
    EXPECT_FALSE(readable(watcher.descriptor(), 0));
}

TEST_F(PathWatch, AStormIsDrainedAtOnce)
{
    PathWatcher watcher(folder / "port");
    for (int n = 0; n < 100; ++n) {
        std::ofstream(folder / "port").put('x');
        fs::remove(folder / "port");
    }
    EXPECT_TRUE(told(watcher));
    EXPECT_FALSE(readable(watcher.descriptor(), 0));
    EXPECT_FALSE(watcher.drain());
}

TEST_F(PathWatch, AMissingFolderWatchesNothing)
{
    PathWatcher watcher(folder / "gone" / "port");
    EXPECT_EQ(watcher.descriptor(), -1);
    EXPECT_FALSE(watcher.drain());
}

// devpts hands out the lowest free number, so a new pair takes the path of
// one just closed, as a simulator restarted does.
TEST(PathWatchPts, TellsOfAPseudoTerminalComingBack)
{
    std::string path;
    {
        const PseudoTerminal first;
        path = first.devicePath();
    }
    PathWatcher watcher(path);
    ASSERT_GE(watcher.descriptor(), 0);
    const PseudoTerminal second;
    if (second.devicePath() != path)
        GTEST_SKIP() << "another program took " << path;
    EXPECT_TRUE(told(watcher));
}

} // namespace
