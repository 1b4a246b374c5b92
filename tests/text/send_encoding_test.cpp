#include "SendEncoding.h"
#include "pty/PseudoTerminal.h"

#include <gtest/gtest.h>

namespace {

using comdebug::pty::PseudoTerminal;
using mdlUtils::EncodeAndSend;
using mdlUtils::EncodeEntry;
using mdlUtils::EntryError;
using mdlUtils::SendResult;
using Bytes = std::vector<std::uint8_t>;

struct EncodeCase {
    bool hex;
    std::u16string typed;
    Bytes expected;
    EntryError error;
};

TEST(EncodeEntry, FollowsTheInputRules)
{
    const EncodeCase cases[] = {
        {true, u"55 AA 00 FF", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"55aa00ff", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"\t55\tAa 0 0ff ", {0x55, 0xAA, 0x00, 0xFF}, EntryError::None},
        {true, u"0f", {0x0F}, EntryError::None},
        {true, u"00", {0x00}, EntryError::None},
        {true, u"FF", {0xFF}, EntryError::None},
        {true, u"ff", {0xFF}, EntryError::None},
        {true, u"5", {}, EntryError::OddDigitCount},
        {true, u"55 AA 0", {}, EntryError::OddDigitCount}, // valid pairs first: still nothing
        {true, u"1 23", {}, EntryError::OddDigitCount},
        // Checked whole before sending: the good pair in front goes nowhere.
        {true, u"12 3G 45", {}, EntryError::NotHex},
        {true, u"0x12", {}, EntryError::NotHex},
        {true, u"-1", {}, EntryError::NotHex},
        {true, u"55\u3000\u3000AA", {}, EntryError::NotHex}, // ideographic spaces are not blanks
        {true, u"55\u3000AA", {}, EntryError::OddDigitCount},
        {true, u"\uFF10\uFF11", {}, EntryError::NotHex}, // full-width digits
        {true, u"   \t ", {}, EntryError::None},
        {false, u"123", {0x31, 0x32, 0x33}, EntryError::None},
        {false, u"A B", {0x41, 0x42}, EntryError::None},
        {false, u"AT Z", {0x41, 0x54, 0x5A}, EntryError::None},
        {false, u" \t", {}, EntryError::None},
        {false, u"\u4E2D", {0xE4, 0xB8, 0xAD}, EntryError::None}, // 中
        {false, u"\u00E9\r", {0xC3, 0xA9, 0x0D}, EntryError::None}, // é, CR as itself
        {false, u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}, EntryError::None}, // a surrogate pair
        {false, std::u16string(1, u'\xD83D'), {0xEF, 0xBF, 0xBD}, EntryError::None}, // lone: U+FFFD
        {false, std::u16string(u"a\0b", 3), {0x61, 0x00, 0x62}, EntryError::None},
    };
    for (const EncodeCase& c : cases) {
        const auto encoded = EncodeEntry(c.typed, c.hex);
        EXPECT_EQ(encoded.bytes, c.expected) << (c.hex ? "HEX " : "ASCII ") << c.typed.size() << " chars";
        EXPECT_EQ(encoded.error, c.error) << (c.hex ? "HEX " : "ASCII ") << c.typed.size() << " chars";
    }
}

TEST(EncodeEntry, TakesAPastedMegabyteDump)
{
    std::u16string dump;
    Bytes expected;
    const char16_t* digits = u"0123456789ABCDEF";
    for (std::size_t i = 0; dump.size() < 1'000'000; ++i) {
        const auto value = static_cast<std::uint8_t>(i * 37);
        dump += digits[value >> 4];
        dump += digits[value & 15];
        dump += (i % 16 == 15) ? u'\t' : u' ';
        expected.push_back(value);
    }
    const auto encoded = EncodeEntry(dump, true);
    EXPECT_EQ(encoded.error, EntryError::None);
    EXPECT_EQ(encoded.bytes, expected);
}

class EncodeAndSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mdlComm::OpenPort(device.devicePath(), 9600, 8, 0, 0)) << mdlComm::LastOpenError().reason;
    }
    void TearDown() override { mdlComm::ClosePort(); }

    SendResult Send(std::u16string_view text, bool hex)
    {
        return EncodeAndSend(text, hex, [this](std::u16string_view m) { messages.emplace_back(m); });
    }
    Bytes OnTheLine() { return device.ReadUntilQuiet(std::chrono::milliseconds(200)); }

    PseudoTerminal device;
    std::vector<std::u16string> messages;
};

TEST_F(EncodeAndSendTest, PutsExactlyTheEncodedBytesOnTheLine)
{
    EXPECT_EQ(Send(u"55 AA 00 FF", true), SendResult::Sent);
    EXPECT_EQ(OnTheLine(), (Bytes {0x55, 0xAA, 0x00, 0xFF}));
    EXPECT_EQ(Send(u"AT Z", false), SendResult::Sent);
    EXPECT_EQ(OnTheLine(), (Bytes {0x41, 0x54, 0x5A}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(EncodeAndSendTest, RefusalShowsItsMessageAndSendsNothing)
{
    EXPECT_EQ(Send(u"12 3G 45", true), SendResult::Refused);
    EXPECT_EQ(Send(u"55 AA 0", true), SendResult::Refused);
    EXPECT_EQ(Send(u"  \t", true), SendResult::NothingToSend);
    EXPECT_EQ(Send(u" ", false), SendResult::NothingToSend);
    EXPECT_EQ(messages,
        (std::vector<std::u16string> {u"您输入了非 HEX 格式的数据，不能被发送！", u"数据输入格式错误！"}));
    EXPECT_TRUE(OnTheLine().empty());
}

TEST_F(EncodeAndSendTest, ReportsAPortThatCannotTakeTheBytes)
{
    mdlComm::ClosePort();
    EXPECT_EQ(Send(u"55", true), SendResult::WriteFailed);
    ASSERT_TRUE(mdlComm::OpenPort(device.devicePath(), 9600, 8, 0, 0));
    device.HangUp();
    EXPECT_EQ(Send(u"55", true), SendResult::WriteFailed);
    EXPECT_TRUE(mdlComm::PortGone());
    EXPECT_TRUE(messages.empty());
}

} // namespace
