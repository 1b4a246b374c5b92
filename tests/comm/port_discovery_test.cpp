#include "PortDiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace comdebug::comm;
namespace fs = std::filesystem;

// A fake dev root holding plain files as device stand-ins, next to a fake
// sys root holding the ttyS type files.
class PortDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "port_discovery_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        base = pattern;
        roots.dev = base / "dev";
        roots.sysTty = base / "sys";
        fs::create_directories(roots.dev);
        fs::create_directories(roots.sysTty);
    }

    void TearDown() override { fs::remove_all(base); }

    void AddNode(const std::string& name) { std::ofstream(roots.dev / name).put('\0'); }

    // Sysfs type files end in a newline, as the kernel writes them.
    void SetType(const std::string& name, const std::string& type)
    {
        fs::create_directories(roots.sysTty / name);
        std::ofstream(roots.sysTty / name / "type") << type << '\n';
    }

    std::string DevPath(const std::string& name) const { return (roots.dev / name).string(); }

    fs::path base;
    DiscoveryRoots roots;
};

TEST_F(PortDiscovery, ListsOnlyNamesOfSerialKindsWithHardwareBehind)
{
    struct Case {
        const char* name;
        std::optional<const char*> type; // ttyS type file; nullopt: none
        bool listed;
    };
    const Case cases[] = {
        {"ttyUSB0", std::nullopt, true},
        {"ttyACM3", std::nullopt, true},
        {"ttyAMA1", std::nullopt, true},
        {"rfcomm0", std::nullopt, true},
        {"ttyUSB007", std::nullopt, true},
        {"ttyUSB", std::nullopt, false},
        {"ttyUSB0x", std::nullopt, false},
        {"ttyUSB-1", std::nullopt, false},
        {"ttyUSB+1", std::nullopt, false},
        {"ttyusb1", std::nullopt, false},
        {"xttyACM0", std::nullopt, false},
        {"ttyACM99999999999999999999999", std::nullopt, false},
        {"tty1", std::nullopt, false},
        {"console", std::nullopt, false},
        {"ttyS6", "4", true},
        {"ttyS7", "0", false},
        {"ttyS8", std::nullopt, false},
        {"ttyS9", "unknown", false},
        {"ttyS3", "4", false},
        {"ttyS5", "4", false},
    };
    for (const Case& c : cases) {
        AddNode(c.name);
        if (c.type)
            SetType(c.name, *c.type);
    }
    // Neither a folder in the dev root nor a sys entry without a node is a device.
    fs::create_directories(roots.dev / "ttyUSB5");
    SetType("ttyS10", "4");

    const std::vector<std::string> found = FindSerialDevices(roots);
    for (const Case& c : cases) {
        const bool listed = std::find(found.begin(), found.end(), DevPath(c.name)) != found.end();
        EXPECT_EQ(listed, c.listed) << c.name;
    }
    EXPECT_EQ(std::count_if(cases, std::end(cases), [](const Case& c) { return c.listed; }),
        static_cast<std::ptrdiff_t>(found.size()));
}

TEST_F(PortDiscovery, GroupsByKindInNaturalOrder)
{
    for (const char* name : {"ttyS12", "ttyS6", "rfcomm1", "ttyAMA0", "ttyACM10", "ttyACM2", "ttyACM0",
             "ttyUSB10", "ttyUSB9", "ttyUSB1"})
        AddNode(name);
    SetType("ttyS12", "4");
    SetType("ttyS6", "1");

    const std::vector<std::string> expected = {DevPath("ttyUSB1"), DevPath("ttyUSB9"), DevPath("ttyUSB10"),
        DevPath("ttyACM0"), DevPath("ttyACM2"), DevPath("ttyACM10"), DevPath("ttyAMA0"), DevPath("rfcomm1"),
        DevPath("ttyS6"), DevPath("ttyS12")};
    EXPECT_EQ(FindSerialDevices(roots), expected);
}

TEST_F(PortDiscovery, MissingRootsGiveNothingOrOnlyWhatNeedsNoSysEntry)
{
    AddNode("ttyUSB0");
    AddNode("ttyS6");
    SetType("ttyS6", "4");

    DiscoveryRoots noDev = roots;
    noDev.dev = base / "absent";
    EXPECT_TRUE(FindSerialDevices(noDev).empty());

    DiscoveryRoots devIsAFile = roots;
    devIsAFile.dev = roots.dev / "ttyUSB0";
    EXPECT_TRUE(FindSerialDevices(devIsAFile).empty());

    DiscoveryRoots noSys = roots;
    noSys.sysTty = base / "absent";
    EXPECT_EQ(FindSerialDevices(noSys), std::vector<std::string> {DevPath("ttyUSB0")});
}

} // namespace
