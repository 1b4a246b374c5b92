/*
 * Tests a watcher that reports when serial-looking nodes appear, change permissions or vanish in a
 * folder that stands in for /dev, filled with plain files. Each test builds a watcher on the
 * folder, changes the folder, polls the watcher's descriptor and then calls drain, which says
 * whether anything that mattered happened.
 */
#include "DeviceWatcher.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using comdebug::comm::DeviceWatcher;
namespace fs = std::filesystem;

// True only when poll reports this one descriptor with POLLIN set before the timeout; a timeout or
// an error gives false.
bool readable(int descriptor, int timeoutMs)
{
    pollfd wanted {descriptor, POLLIN, 0};
    return ::poll(&wanted, 1, timeoutMs) == 1 && (wanted.revents & POLLIN) != 0;
}

// A temporary folder in place of /dev, with plain files as nodes.
class DevFolderWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX suffix in place, so the string's buffer holds the real
        // folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "device_watcher_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dev = pattern;
    }

    void TearDown() override { fs::remove_all(dev); }

    void addNode(const std::string& name) { std::ofstream(dev / name).put('\0'); }

    // Waits for the event to arrive, then drains.
    static bool told(DeviceWatcher& watcher)
    {
        // drain is only called after an event arrived; with no event within 5 s the result is
        // false without draining.
        return readable(watcher.descriptor(), 5000) && watcher.drain();
    }

    fs::path dev;
};

TEST_F(DevFolderWatch, TellsOfSerialNodesComingGoingAndChangingHands)
{
    DeviceWatcher watcher(DeviceWatcher::Source::DevFolder, dev);
    ASSERT_EQ(watcher.source(), DeviceWatcher::Source::DevFolder);

    addNode("ttyUSB0");
    EXPECT_TRUE(told(watcher));
    fs::permissions(dev / "ttyUSB0", fs::perms::group_write, fs::perm_options::add);
    EXPECT_TRUE(told(watcher));
    fs::remove(dev / "ttyUSB0");
    EXPECT_TRUE(told(watcher));

    // Other nodes come and go all the time (ptys, disks, input devices).
    addNode("sda1");
    // A name without a trailing number is expected to count as another node, like sda1 and the
    // directory.
    addNode("ttyUSB");
    fs::create_directory(dev / "input");
    ASSERT_TRUE(readable(watcher.descriptor(), 5000));
    // These events wake the descriptor, yet drain reports nothing that matters and still empties
    // it.
    EXPECT_FALSE(watcher.drain());
    EXPECT_FALSE(readable(watcher.descriptor(), 0));
}

TEST_F(DevFolderWatch, AStormIsDrainedAtOnce)
{
    DeviceWatcher watcher(DeviceWatcher::Source::DevFolder, dev);
    for (int n = 0; n < 100; ++n) {
        const std::string name = "ttyACM" + std::to_string(n);
        addNode(name);
        fs::remove(dev / name);
    }
    // The 200 creations and removals need one drain; afterwards nothing stays readable.
    EXPECT_TRUE(told(watcher));
    EXPECT_FALSE(readable(watcher.descriptor(), 0));
    EXPECT_FALSE(watcher.drain());
}

TEST_F(DevFolderWatch, AMissingFolderLeavesNothingToWatch)
{
    DeviceWatcher watcher(DeviceWatcher::Source::DevFolder, dev / "absent");
    EXPECT_EQ(watcher.source(), DeviceWatcher::Source::None);
    EXPECT_EQ(watcher.descriptor(), -1);
    EXPECT_FALSE(watcher.drain());
}

} // namespace
