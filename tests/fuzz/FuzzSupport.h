#pragma once
// What both fuzz targets share: a check that stops the run with a reason, and
// UTF-8 written out the slow way, straight from the table of well-formed byte
// sequences, to hold the product's fast code against.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace fuzz {

// libFuzzer keeps the input that aborts as a crash artifact.
inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed sequence at the front of `bytes`, or nothing (an ill-formed
// or cut-off sequence, or no bytes).
inline std::optional<Decoded> decodeUtf8(std::span<const std::uint8_t> bytes)
{
    struct Form {
        std::uint8_t leadLow, leadHigh, secondLow, secondHigh;
        std::size_t length;
        std::uint8_t leadMask;
    };
    static constexpr Form forms[] = {
        {0x00, 0x7F, 0x00, 0x00, 1, 0x7F},
        {0xC2, 0xDF, 0x80, 0xBF, 2, 0x1F},
        {0xE0, 0xE0, 0xA0, 0xBF, 3, 0x0F},
        {0xE1, 0xEC, 0x80, 0xBF, 3, 0x0F},
        {0xED, 0xED, 0x80, 0x9F, 3, 0x0F},
        {0xEE, 0xEF, 0x80, 0xBF, 3, 0x0F},
        {0xF0, 0xF0, 0x90, 0xBF, 4, 0x07},
        {0xF1, 0xF3, 0x80, 0xBF, 4, 0x07},
        {0xF4, 0xF4, 0x80, 0x8F, 4, 0x07},
    };
    if (bytes.empty())
        return std::nullopt;
    for (const Form& form : forms) {
        if (bytes[0] < form.leadLow || bytes[0] > form.leadHigh)
            continue;
        if (bytes.size() < form.length)
            return std::nullopt;
        char32_t codePoint = bytes[0] & form.leadMask;
        for (std::size_t i = 1; i < form.length; ++i) {
            const std::uint8_t low = i == 1 ? form.secondLow : 0x80;
            const std::uint8_t high = i == 1 ? form.secondHigh : 0xBF;
            if (bytes[i] < low || bytes[i] > high)
                return std::nullopt;
            codePoint = codePoint << 6 | (bytes[i] & 0x3Fu);
        }
        return Decoded {codePoint, form.length};
    }
    return std::nullopt;
}

inline void appendUtf16(char32_t codePoint, std::u16string& out)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
    }
}

} // namespace fuzz
