/*
 * Tests the pure conversions between PortSettings and termios, along with the name helpers.
 * withLineSettings takes a device's current termios and a PortSettings and returns the termios to
 * apply. lineSettingsOf reads settings back from a termios at a given rate. settingsFromCodes
 * turns list-position codes into settings that isValid checks. nameOf and flowControlFromName
 * convert flow-control modes to and from command-line names, and devicePathFor maps COM names to
 * device paths. The termios tests start from cookedTerminal, so any flag the conversion fails to
 * set or clear shows up.
 */
#include "PortName.h"
#include "PortSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace comdebug::comm;

termios cookedTerminal()
{
    // Zero-initialised, so every flag not named below starts off.
    termios t {};
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | HUPCL;
    t.c_cc[VMIN] = 0;
    // VMIN 0 with VTIME 5 is a timed read, which raw mode has to replace, as the RawMode test
    // checks.
    t.c_cc[VTIME] = 5;
    return t;
}

TEST(LineSettings, EveryCombinationReadsBackAsAsked)
{
    // Runs 4 data-bit values × 5 parity codes × 3 stop codes, 60 combinations, and every one must
    // be valid.
    for (std::uint8_t dataBits = 5; dataBits <= 8; ++dataBits)
        for (std::uint8_t parity = 0; parity <= 4; ++parity)
            for (std::uint8_t stop = 0; stop <= 2; ++stop) {
                const PortSettings asked = settingsFromCodes(115200, dataBits, parity, stop);
                ASSERT_TRUE(isValid(asked));
                // Each combination is applied over the cooked terminal and read back at the same
                // rate of 115200.
                const PortSettings back = lineSettingsOf(withLineSettings(cookedTerminal(), asked), 115200);
                EXPECT_EQ(back.dataBits, dataBits);
                EXPECT_EQ(back.parity, asked.parity);
                // CSTOPB is the only stop-bit flag: the UART makes it 1.5 with
                // five data bits and 2 otherwise.
                const StopBits expectedStop = asked.stopBits == StopBits::One ? StopBits::One
                    : dataBits == 5                                           ? StopBits::OneAndHalf
                                                                              : StopBits::Two;
                EXPECT_EQ(back.stopBits, expectedStop) << int(dataBits) << " " << int(stop);
            }
}

TEST(LineSettings, RawModeClearsWhatCookedModeLeft)
{
    // Default PortSettings over the cooked terminal: every line-editing, echo, signal and
    // output-processing flag must be gone.
    const termios t = withLineSettings(cookedTerminal(), PortSettings {});
    EXPECT_EQ(t.c_iflag & (ICRNL | BRKINT), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    // CREAD turns the receiver on and CLOCAL ignores the modem lines. HUPCL is expected to be set.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & HUPCL, HUPCL);
    // VMIN 1 with VTIME 0 makes a read block until at least one byte is there.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Whatever flow control the last program left, the line gets exactly the
// one asked for: a stray CRTSCTS stalls output on a cable without the
// lines, a stray IXON swallows DC1/DC3 bytes.
TEST(LineSettings, FlowControlIsSetExplicitlyWhateverWasLeftBefore)
{
    struct Case {
        FlowControl wanted;
        tcflag_t iflag; // of IXON | IXOFF | IXANY
        tcflag_t cflag; // of CRTSCTS
    };
    const Case cases[] = {
        {FlowControl::None, 0, 0},
        {FlowControl::RtsCts, 0, CRTSCTS},
        {FlowControl::XonXoff, IXON | IXOFF, 0},
    };
    for (const tcflag_t leftI : {tcflag_t {0}, tcflag_t {IXON | IXOFF | IXANY}, tcflag_t {IXANY}})
        for (const tcflag_t leftC : {tcflag_t {0}, tcflag_t {CRTSCTS}})
            for (const Case& c : cases) {
                termios current = cookedTerminal();
                // Only the software flow bits are replaced with the leftover under test. This
                // gives 3 iflag leftovers × 2 cflag leftovers × 3 wanted modes, 18 runs.
                current.c_iflag = (current.c_iflag & ~static_cast<tcflag_t>(IXON | IXOFF | IXANY)) | leftI;
                current.c_cflag |= leftC;
                // Because the start and stop characters were moved, XonXoff has to set them back
                // itself.
                current.c_cc[VSTART] = 'q'; // stop and start characters moved elsewhere
                current.c_cc[VSTOP] = 's';
                PortSettings wanted;
                wanted.flowControl = c.wanted;
                const termios t = withLineSettings(current, wanted);
                const auto label = ::testing::Message()
                    << nameOf(c.wanted) << " over iflag " << std::oct << leftI << " cflag " << leftC;
                EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag) << label;
                EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag) << label;
                if (c.wanted == FlowControl::XonXoff) {
                    EXPECT_EQ(t.c_cc[VSTART], 0x11) << label;
                    EXPECT_EQ(t.c_cc[VSTOP], 0x13) << label;
                }
                // Reading the result back must give the mode that was asked for, so the write and
                // read rules agree.
                EXPECT_EQ(lineSettingsOf(t, 9600).flowControl, c.wanted) << label;
            }
}

TEST(LineSettings, FlowControlReadsBackFromWhatADeviceKept)
{
    // On read-back, CRTSCTS wins over IXON/IXOFF. IXOFF alone still counts as XonXoff, and IXANY
    // alone counts as None.
    const std::pair<std::pair<tcflag_t, tcflag_t>, FlowControl> cases[] = {
        {{0, 0}, FlowControl::None},
        {{0, CRTSCTS}, FlowControl::RtsCts},
        {{IXON | IXOFF, CRTSCTS}, FlowControl::RtsCts},
        {{IXON | IXOFF, 0}, FlowControl::XonXoff},
        {{IXOFF, 0}, FlowControl::XonXoff}, // one direction is still not "none"
        {{IXANY, 0}, FlowControl::None},
    };
    for (const auto& [flags, expected] : cases) {
        termios t {};
        t.c_iflag = flags.first;
        t.c_cflag = CS8 | flags.second;
        EXPECT_EQ(lineSettingsOf(t, 9600).flowControl, expected)
            << std::oct << flags.first << " " << flags.second;
    }
}

TEST(LineSettings, FlowControlNamesForTheCommandLine)
{
    for (const FlowControl f : {FlowControl::None, FlowControl::RtsCts, FlowControl::XonXoff})
        EXPECT_EQ(flowControlFromName(nameOf(f)), f);
    EXPECT_STREQ(nameOf(FlowControl::RtsCts), "rtscts");
    EXPECT_EQ(flowControlFromName("XonXoff"), FlowControl::XonXoff);
    for (const char* bad : {"", "rts/cts", "hardware", "xon", " none", "none "})
        EXPECT_FALSE(flowControlFromName(bad).has_value()) << bad;
}

// A program that ran before may have left the parity check on: a byte with a
// parity or framing error would then read as 00, or vanish with IGNPAR.
TEST(LineSettings, InputIsNeverCheckedForParityWhateverWasLeftBefore)
{
    // Each leftover combination is tried with no, even and mark parity asked. The input check must
    // end up off every time.
    for (const tcflag_t left : {tcflag_t {INPCK}, tcflag_t {INPCK | IGNPAR}, tcflag_t {INPCK | PARMRK},
             tcflag_t {IGNPAR | PARMRK | ISTRIP}}) {
        termios current = cookedTerminal();
        current.c_iflag |= left;
        for (const Parity parity : {Parity::None, Parity::Even, Parity::Mark}) {
            const termios t = withLineSettings(current, PortSettings {9600, 7, parity, StopBits::One});
            EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP), 0U)
                << std::oct << left << " parity " << static_cast<int>(parity);
        }
    }
}

TEST(LineSettings, ValuesNoLineCanTakeAreInvalid)
{
    // Rate 110, 5 data bits, parity code 4 and stop code 2 are the low or high edges of their
    // ranges and are valid.
    EXPECT_TRUE(isValid(settingsFromCodes(110, 5, 4, 2)));
    EXPECT_FALSE(isValid(settingsFromCodes(0, 8, 0, 0))); // B0 would hang the line up
    EXPECT_FALSE(isValid(settingsFromCodes(-9600, 8, 0, 0)));
    // Each of these lies one step outside its range: 4 and 9 data bits, parity code 5, stop code
    // 3.
    EXPECT_FALSE(isValid(settingsFromCodes(9600, 4, 0, 0)));
    EXPECT_FALSE(isValid(settingsFromCodes(9600, 9, 0, 0)));
    EXPECT_FALSE(isValid(settingsFromCodes(9600, 8, 5, 0)));
    EXPECT_FALSE(isValid(settingsFromCodes(9600, 8, 0, 3)));
    PortSettings unknownFlow;
    // A flow-control value outside the three named modes is also refused.
    unknownFlow.flowControl = static_cast<FlowControl>(3);
    EXPECT_FALSE(isValid(unknownFlow));
}

TEST(PortName, MapsComNamesAndTakesDevicePaths)
{
    // COMn maps to ttyS numbered n-1, and "com" is accepted in any case. A path under /dev passes
    // through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM6", "/dev/ttyS5"},
        {"com2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/3", "/dev/pts/3"},
    };
    for (const auto& [name, path] : cases) {
        const auto mapped = devicePathFor(name);
        ASSERT_TRUE(mapped.has_value()) << name;
        EXPECT_EQ(*mapped, path);
    }
    // COM0 has no ttyS to map to. A bare name without /dev, a relative path, a trailing space and
    // a number too long to hold are all refused.
    for (const char* bad : {"", "COM", "COM0", "COMx", "COM-1", "COM+1", "COM1 ", "ttyUSB0", "../etc/passwd",
             "COM99999999999999999999"})
        EXPECT_FALSE(devicePathFor(bad).has_value()) << bad;
}

} // namespace
