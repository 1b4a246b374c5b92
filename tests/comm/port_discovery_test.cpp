/*
 * Tests findSerialDevices against a dev root and a sys root built fresh in a temporary folder for
 * each test. This exercises name filtering, the ttyS type check, ordering and missing roots
 * without any real hardware. A name from the dev root is listed when it is a known serial prefix
 * followed by decimal digits. A ttyS name also needs a readable type file in the sys root. The
 * result is grouped by kind, with the numbers inside each group compared as numbers.
 */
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
        // mkdtemp fills in the XXXXXX in place, so after the call the pattern string is the path
        // of the folder it created.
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

    // A one-byte regular file is enough for the listing to see the name. A folder with the same
    // name is not counted, as the ttyUSB5 check below shows.
    void addNode(const std::string& name) { std::ofstream(roots.dev / name).put('\0'); }

    // Sysfs type files end in a newline, as the kernel writes them.
    void setType(const std::string& name, const std::string& type)
    {
        fs::create_directories(roots.sysTty / name);
        std::ofstream(roots.sysTty / name / "type") << type << '\n';
    }

    std::string devPath(const std::string& name) const { return (roots.dev / name).string(); }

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
    // ttyUSB007 is listed because leading zeros are still digits. The bare prefix, a trailing
    // letter, a sign, lowercase, an extra leading letter and a digit run too long to hold are all
    // refused. ttyS3 and ttyS5 have type 4 yet are not listed, so for ttyS the number matters as
    // well as the type.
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
        addNode(c.name);
        if (c.type)
            setType(c.name, *c.type);
    }
    // Neither a folder in the dev root nor a sys entry without a node is a device.
    fs::create_directories(roots.dev / "ttyUSB5");
    // ttyS10 has a type file but no node in the dev root, so it must not show up.
    setType("ttyS10", "4");

    const std::vector<std::string> found = findSerialDevices(roots);
    for (const Case& c : cases) {
        const bool listed = std::find(found.begin(), found.end(), devPath(c.name)) != found.end();
        EXPECT_EQ(listed, c.listed) << c.name;
    }
    // The count check catches any extra entry, such as the ttyUSB5 folder or ttyS10, that the
    // per-name loop above would not notice.
    EXPECT_EQ(std::count_if(cases, std::end(cases), [](const Case& c) { return c.listed; }),
        static_cast<std::ptrdiff_t>(found.size()));
}

TEST_F(PortDiscovery, GroupsByKindInNaturalOrder)
{
    // The nodes are added out of order. ttyS6 gets type 1 and ttyS12 gets type 4, and both are
    // expected in the list.
    for (const char* name : {"ttyS12", "ttyS6", "rfcomm1", "ttyAMA0", "ttyACM10", "ttyACM2", "ttyACM0",
             "ttyUSB10", "ttyUSB9", "ttyUSB1"})
        addNode(name);
    setType("ttyS12", "4");
    setType("ttyS6", "1");

    // Kinds come in the order USB, ACM, AMA, rfcomm, ttyS. Inside a kind, 9 sorts before 10
    // because the numbers are compared as numbers, not as text.
    const std::vector<std::string> expected = {devPath("ttyUSB1"), devPath("ttyUSB9"), devPath("ttyUSB10"),
        devPath("ttyACM0"), devPath("ttyACM2"), devPath("ttyACM10"), devPath("ttyAMA0"), devPath("rfcomm1"),
        devPath("ttyS6"), devPath("ttyS12")};
    EXPECT_EQ(findSerialDevices(roots), expected);
}

TEST_F(PortDiscovery, MissingRootsGiveNothingOrOnlyWhatNeedsNoSysEntry)
{
    addNode("ttyUSB0");
    addNode("ttyS6");
    setType("ttyS6", "4");

    DiscoveryRoots noDev = roots;
    noDev.dev = base / "absent";
    EXPECT_TRUE(findSerialDevices(noDev).empty());

    DiscoveryRoots devIsAFile = roots;
    devIsAFile.dev = roots.dev / "ttyUSB0";
    // A dev root that is a regular file gives an empty list, the same as an absent one.
    EXPECT_TRUE(findSerialDevices(devIsAFile).empty());

    DiscoveryRoots noSys = roots;
    noSys.sysTty = base / "absent";
    // Without the sys root, ttyS6 drops out because its type cannot be read. ttyUSB0 needs no sys
    // entry, so it stays.
    EXPECT_EQ(findSerialDevices(noSys), std::vector<std::string> {devPath("ttyUSB0")});
}

} // namespace
