#pragma once
// The quick-send list: named entries the user sends with one click or key,
// one at a time or all in order, and the plain text file that keeps them.
//
// The file is UTF-8, one item a line, its fields separated by TAB:
//
//   mode<TAB>ending<TAB>delay<TAB>name<TAB>text
//
// mode is hex or ascii; ending is default (the send group's), none, cr, lf or
// crlf; delay is the milliseconds to wait after the item when the whole list
// is sent. The text comes last, so it may hold TABs of its own. Empty lines
// and lines starting with # are skipped; a leading BOM and CR LF line ends
// are taken. The same file serves for keeping the list and for export.
//
// Pure; thread-safe.

#include "SendFraming.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::text {

inline constexpr int kMaxQuickSendDelayMs = 3'600'000;
inline constexpr int kDefaultQuickSendDelayMs = 100;

struct QuickSendItem {
    std::u16string name;
    std::u16string text;
    bool hex = true; // the send group's own mode at start
    std::optional<LineEnding> lineEnding; // nullopt: the send group's
    int delayMs = kDefaultQuickSendDelayMs;

    friend bool operator==(const QuickSendItem&, const QuickSendItem&) = default;
};

// What keeps an item out of the list, or a line of the file from being one.
enum class QuickSendProblem : std::uint8_t {
    None,
    NotUtf8, // the line is not UTF-8 text
    MissingField, // fewer than five fields
    BadMode, // the mode is neither hex nor ascii
    BadEnding, // the ending is none of its names
    BadDelay, // the delay is not a whole number from 0 to kMaxQuickSendDelayMs
    EmptyName, // the name is empty or only spaces
    EmptyText,
    BrokenName, // the name holds a TAB or a line break
    BrokenText, // the text holds a line break
};

// Why `item` cannot be in the list; None when it can. The file could not tell
// a TAB in a name or a line break anywhere from its own separators.
QuickSendProblem problemWith(const QuickSendItem& item);

struct QuickSendFileError {
    int line = 0; // 1-based
    QuickSendProblem problem = QuickSendProblem::None;

    friend bool operator==(const QuickSendFileError&, const QuickSendFileError&) = default;
};

struct QuickSendFile {
    std::vector<QuickSendItem> items; // empty when there is an error
    std::optional<QuickSendFileError> error; // the first line that is wrong
};

// All of the file or nothing: one wrong line refuses it whole.
QuickSendFile parseQuickSendList(std::string_view utf8);

// The file for `items`, after `header`: comment lines that explain the fields
// to whoever edits it, in the user's language, each starting with # and
// ending with LF. Items are written as they are: problemWith() is the
// caller's to check.
std::string formatQuickSendList(std::span<const QuickSendItem> items, std::string_view header = {});

} // namespace comdebug::text
