/*
 * Tests the mdlComm module functions, which keep a single open port that the calls share. A closed
 * port answers a read with -1 at once and a write with Closed. List-position codes for parity and
 * stop bits come back as enum values in the settings report. A failed reopen leaves no descriptor
 * and frees the device that was open before. Bytes pass both ways through a pseudo-terminal. The
 * fixture closes the port after each test, so no test starts with the previous test's port still
 * open.
 */
#include "mdlComm.h"
#include "pty/PseudoTerminal.h"

#include <gtest/gtest.h>

namespace {

using comdebug::pty::PseudoTerminal;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ModulePort : public ::testing::Test {
protected:
    void TearDown() override { mdlComm::ClosePort(); }
};

TEST_F(ModulePort, ClosedPortReadsNothingAtOnceAndClosingAgainIsHarmless)
{
    mdlComm::ClosePort();
    mdlComm::ClosePort();
    EXPECT_EQ(mdlComm::hComm(), -1);
    const auto start = Clock::now();
    EXPECT_EQ(mdlComm::ReadByte(), -1);
    // The 500 ms bound shows that a closed port gives -1 straight away instead of waiting for
    // bytes.
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(mdlComm::WriteByte(0x55), mdlComm::WriteStatus::Closed);
}

TEST_F(ModulePort, PassesListPositionsThroughAsParityAndStopBits)
{
    PseudoTerminal device;
    // The codes are list positions: parity code 2 reads back as Even and stop code 2 as Two, and
    // 256000 is both asked and kept.
    ASSERT_TRUE(mdlComm::OpenPort(device.devicePath(), 256000, 7, 2, 2));
    const auto& asked = mdlComm::Settings().asked;
    EXPECT_EQ(asked.baudRate, 256000U);
    EXPECT_EQ(asked.dataBits, 7);
    EXPECT_EQ(asked.parity, comdebug::comm::Parity::Even);
    EXPECT_EQ(asked.stopBits, comdebug::comm::StopBits::Two);
    EXPECT_EQ(mdlComm::Settings().kept.baudRate, 256000U);
    EXPECT_EQ(mdlComm::Settings().kept.stopBits, comdebug::comm::StopBits::Two);
}

TEST_F(ModulePort, AFailedReopenStillReleasesTheOldPort)
{
    PseudoTerminal first;
    ASSERT_TRUE(mdlComm::OpenPort(first.devicePath(), 9600, 8, 0, 0));
    ASSERT_GE(mdlComm::hComm(), 0);

    EXPECT_FALSE(mdlComm::OpenPort("/dev/comdebug-no-such-device", 9600, 8, 0, 0));
    EXPECT_EQ(mdlComm::hComm(), -1);
    EXPECT_EQ(mdlComm::LastOpenError().kind, mdlComm::OpenError::Kind::NoSuchDevice);

    comdebug::comm::SerialPort other; // the first device is free again
    EXPECT_TRUE(other.Open(first.devicePath(), {})) << other.lastOpenError().reason;
}

TEST_F(ModulePort, ReadsAndWritesThroughTheOpenPort)
{
    PseudoTerminal device;
    ASSERT_TRUE(mdlComm::OpenPort(device.devicePath(), 115200, 8, 0, 0));
    ASSERT_TRUE(device.WriteAll(std::string_view("\xFF\x00\x41", 3)));
    // The byte 0xFF comes back as 255, so it can never be mistaken for the -1 that means no byte.
    EXPECT_EQ(mdlComm::ReadByte(), 255);
    std::uint8_t rest[8];
    EXPECT_EQ(mdlComm::ReadBytes(rest), 2);
    EXPECT_EQ(rest[0], 0x00);
    EXPECT_EQ(rest[1], 0x41);
    EXPECT_EQ(mdlComm::WriteByte(0xA5), mdlComm::WriteStatus::Ok);
    EXPECT_EQ(device.ReadExactly(1, 5s), std::vector<std::uint8_t> {0xA5});
    EXPECT_FALSE(mdlComm::PortGone());
}

} // namespace
