#include "ReceiveFormatter.h"

#include <array>

namespace comdebug::text {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr std::u16string_view kLineBreak = u"\r\n";

// "HH " for every byte, built once.
constexpr auto kHexCells = [] {
    std::array<std::array<char16_t, 3>, 256> cells {};
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    for (std::size_t b = 0; b < 256; ++b)
        cells[b] = {digits[b >> 4], digits[b & 0xF], u' '};
    return cells;
}();

void appendCodePoint(std::uint32_t cp, std::u16string& out)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

} // namespace

void ReceiveFormatter::format(std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out)
{
    if (hexMode) {
        finish(out);
        formatHex(bytes, out);
    } else {
        formatText(bytes, out);
    }
}

ReceiveFormatter::State ReceiveFormatter::save() const noexcept
{
    return {column_, codePoint_, pending_, needed_, lowerBound_, upperBound_, afterCr_};
}

void ReceiveFormatter::restore(const State& state) noexcept
{
    column_ = state.column;
    codePoint_ = state.codePoint;
    pending_ = state.pending;
    needed_ = state.needed;
    lowerBound_ = state.lowerBound;
    upperBound_ = state.upperBound;
    afterCr_ = state.afterCr;
}

ReceiveFormatter::Step ReceiveFormatter::formatLine(
    std::span<const std::uint8_t> bytes, bool hexMode, std::u16string& out)
{
    if (hexMode) {
        finish(out);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (column_ >= 16) {
                out.append(kLineBreak);
                column_ = 0;
                return {i, true};
            }
            const auto& cell = kHexCells[bytes[i]];
            out.append(cell.data(), cell.size());
            ++column_;
        }
        return {bytes.size(), false};
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t before = out.size();
        textByte(bytes[i], out);
        // Only a break writes an LF.
        if (out.size() > before && out.back() == u'\n')
            return {i + 1, true};
    }
    return {bytes.size(), false};
}

void ReceiveFormatter::finish(std::u16string& out)
{
    dropPending(out);
    afterCr_ = false;
}

void ReceiveFormatter::dropPending(std::u16string& out)
{
    out.append(pending_, kReplacement);
    pending_ = needed_ = 0;
    lowerBound_ = 0x80;
    upperBound_ = 0xBF;
}

void ReceiveFormatter::formatHex(std::span<const std::uint8_t> bytes, std::u16string& out)
{
    out.reserve(out.size() + bytes.size() * 3 + bytes.size() / 8 + 2);
    for (const std::uint8_t b : bytes) {
        if (column_ >= 16) {
            out.append(kLineBreak);
            column_ = 0;
        }
        const auto& cell = kHexCells[b];
        out.append(cell.data(), cell.size());
        ++column_;
    }
}

void ReceiveFormatter::formatText(std::span<const std::uint8_t> bytes, std::u16string& out)
{
    for (const std::uint8_t b : bytes)
        textByte(b, out);
}

void ReceiveFormatter::textByte(std::uint8_t byte, std::u16string& out)
{
    if (needed_ > 0) {
        if (byte >= lowerBound_ && byte <= upperBound_) {
            codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
            ++pending_;
            lowerBound_ = 0x80;
            upperBound_ = 0xBF;
            if (--needed_ == 0) {
                appendCodePoint(codePoint_, out);
                pending_ = 0;
            }
            return;
        }
        // The character broke off: its bytes so far are bad, and this byte
        // starts afresh.
        dropPending(out);
    }
    startCharacter(byte, out);
}

void ReceiveFormatter::startCharacter(std::uint8_t byte, std::u16string& out)
{
    const bool wasAfterCr = afterCr_;
    afterCr_ = false;
    if (byte < 0x80) {
        switch (byte) {
        case '\r':
            out.append(kLineBreak);
            afterCr_ = true;
            return;
        case '\n':
            if (!wasAfterCr)
                out.append(kLineBreak);
            return;
        case '\t':
            out.push_back(u'\t');
            return;
        case 0x7F:
            out.push_back(u'\u2421');
            return;
        default:
            out.push_back(byte < 0x20 ? static_cast<char16_t>(0x2400 + byte) : static_cast<char16_t>(byte));
            return;
        }
    }
    // Lead bytes and the range of the byte after them, so that overlong
    // forms, surrogates and values past U+10FFFF are refused at once.
    if (byte >= 0xC2 && byte <= 0xDF) {
        codePoint_ = byte & 0x1Fu;
        needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        codePoint_ = byte & 0x0Fu;
        needed_ = 2;
        if (byte == 0xE0)
            lowerBound_ = 0xA0;
        else if (byte == 0xED)
            upperBound_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        codePoint_ = byte & 0x07u;
        needed_ = 3;
        if (byte == 0xF0)
            lowerBound_ = 0x90;
        else if (byte == 0xF4)
            upperBound_ = 0x8F;
    } else {
        out.push_back(kReplacement);
        return;
    }
    pending_ = 1;
}

} // namespace comdebug::text
