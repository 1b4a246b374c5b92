#pragma once
// Turns what the user typed into bytes for the line, and sends them.
//
// HEX mode: pairs of hex digits, blanks between them optional ("55 AA" and
// "55aa" are the same). ASCII mode: each character as itself, characters from
// U+0080 on as their UTF-8 bytes, a lone surrogate as U+FFFD's. Blanks are
// never sent in either mode. The whole entry is checked before any byte goes
// out: a refused entry sends nothing at all.

#include "mdlComm.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace mdlUtils {

// What the user is told about a refused entry (both with the information icon).
inline constexpr std::u16string_view kOddDigitsMessage = u"数据输入格式错误！";
inline constexpr std::u16string_view kNotHexMessage = u"您输入了非 HEX 格式的数据，不能被发送！";

enum class EntryError {
    None,
    OddDigitCount, // HEX: an odd number of characters once blanks are gone
    NotHex, // HEX: a pair that is not two hex digits
};

struct EncodedEntry {
    std::vector<std::uint8_t> bytes; // empty when refused, or when the entry held only blanks
    EntryError error = EntryError::None;
};

// The bytes an entry stands for; pure, no I/O.
EncodedEntry EncodeEntry(std::u16string_view entryText, bool hexMode);

// The message for a refusal; empty for EntryError::None.
std::u16string_view MessageFor(EntryError error);

enum class SendResult {
    Sent, // every byte went out, or the ByteWriter took them all to send in order
    NothingToSend, // the entry held only blanks
    Refused, // format error; the message was shown, nothing sent
    WriteFailed, // the port did not take the bytes (closed, gone, failed)
};

// Shows one message to the user; the caller decides how (a box, a test's list).
using MessageSink = std::function<void(std::u16string_view message)>;

// Encodes `entryText` and writes it to the open port, completely and in order.
// A refusal goes to `showMessage` and sends nothing. A failed write shows no
// message here: the returned result and mdlComm tell the caller what happened.
SendResult EncodeAndSend(std::u16string_view entryText, bool hexMode, const MessageSink& showMessage);

// The same, with the bytes handed to `write` (at most one call, never with an
// empty entry) instead of written to the port here.
using ByteWriter = std::function<SendResult(std::vector<std::uint8_t> bytes)>;
SendResult EncodeAndSend(
    std::u16string_view entryText, bool hexMode, const MessageSink& showMessage, const ByteWriter& write);

} // namespace mdlUtils
