// A system without the converter's modules: iconv_open fails for every
// encoding. This program's own iconv_open stands in for the system's, which
// the text library then never reaches.

#include "Encoding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

// Declared with C linkage so the definition below carries the plain symbol name that the text
// library's calls resolve to when this test program is linked.
extern "C" void* iconv_open(const char* to, const char* from);

extern "C" void* iconv_open(const char*, const char*)
{
    // Returning (iconv_t)-1 with errno set to EINVAL is the POSIX way iconv_open reports an
    // unsupported conversion, so every encoding the library asks for looks unavailable.
    errno = EINVAL;
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
}

namespace {

using comdebug::text::decodeCharacter;
using comdebug::text::DecodeStep;
using comdebug::text::encodeText;
using comdebug::text::Encoding;
using Status = DecodeStep::Status;
using Bytes = std::vector<std::uint8_t>;

TEST(WithoutConverter, MultiByteEncodingsReadOnlyAscii)
{
    // With no converter, GB18030 and Big5 fall back to ASCII. Each of the two-byte, four-byte and
    // lone 0x80 inputs is Invalid with length 1, so a caller skips one byte and tries again.
    for (const Encoding encoding : {Encoding::Gb18030, Encoding::Big5}) {
        for (const Bytes& bytes :
            {Bytes {0xD6, 0xD0}, Bytes {0x94, 0x39, 0xFC, 0x36}, Bytes {0xA4, 0xA4}, Bytes {0x80}}) {
            const DecodeStep step = decodeCharacter(encoding, bytes);
            EXPECT_EQ(step.status, Status::Invalid);
            EXPECT_EQ(step.length, 1);
        }
        // The trailing 0xA4 does not stop the leading ASCII 'A' from decoding.
        const DecodeStep ascii = decodeCharacter(encoding, Bytes {0x41, 0xA4});
        EXPECT_EQ(ascii.status, Status::Character);
        EXPECT_EQ(ascii.codePoint, U'A');
    }
}

TEST(WithoutConverter, Utf8AndLatin1NeedNone)
{
    // UTF-8 and Latin-1 still decode, so the library must handle them without iconv.
    const DecodeStep utf8 = decodeCharacter(Encoding::Utf8, Bytes {0xE4, 0xB8, 0xAD});
    EXPECT_EQ(utf8.status, Status::Character);
    EXPECT_EQ(utf8.codePoint, U'中');
    const DecodeStep latin1 = decodeCharacter(Encoding::Latin1, Bytes {0xE9});
    EXPECT_EQ(latin1.status, Status::Character);
    EXPECT_EQ(latin1.codePoint, U'é');
}

TEST(WithoutConverter, MultiByteEncodingsWriteOnlyAscii)
{
    for (const Encoding encoding : {Encoding::Gb18030, Encoding::Big5}) {
        EXPECT_EQ(encodeText(u"AT\r\n", encoding).bytes, (Bytes {0x41, 0x54, 0x0D, 0x0A}));
        // The whole text is refused and nothing is written. 2 is where '中' sits, after the two
        // ASCII units of "AT", and character names it.
        const auto refused = encodeText(u"AT中", encoding);
        EXPECT_TRUE(refused.bytes.empty());
        EXPECT_EQ(refused.unrepresentable, 2u);
        EXPECT_EQ(refused.character, U'中');
    }
    EXPECT_EQ(encodeText(u"中", Encoding::Utf8).bytes, (Bytes {0xE4, 0xB8, 0xAD}));
    EXPECT_EQ(encodeText(u"é", Encoding::Latin1).bytes, (Bytes {0xE9}));
}

} // namespace
