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

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::session {

inline constexpr int kMaxQuickSendDelayMs = 3'600'000;
inline constexpr int kDefaultQuickSendDelayMs = 100;

struct QuickSendItem {
    std::u16string name;
    std::u16string text;
    bool hex = true; // the send group's own mode at start
    std::optional<text::LineEnding> lineEnding; // nullopt: the send group's
    int delayMs = kDefaultQuickSendDelayMs;

    friend bool operator==(const QuickSendItem&, const QuickSendItem&) = default;
};

// Why `item` cannot be in the list, as a short phrase (名称为空, …); empty when
// it can. The file could not tell a TAB in a name or a line break anywhere
// from its own separators.
std::u16string_view problemWith(const QuickSendItem& item);

struct QuickSendFileError {
    int line = 0; // 1-based
    std::u16string reason; // a short phrase, in Chinese

    friend bool operator==(const QuickSendFileError&, const QuickSendFileError&) = default;
};

struct QuickSendFile {
    std::vector<QuickSendItem> items; // empty when there is an error
    std::optional<QuickSendFileError> error; // the first line that is wrong
};

// All of the file or nothing: one wrong line refuses it whole.
QuickSendFile parseQuickSendList(std::string_view utf8);

// The file for `items`, headed by a comment that explains the fields. Items
// are written as they are: problemWith() is the caller's to check.
std::string formatQuickSendList(std::span<const QuickSendItem> items);

// What the user is told when an import is refused:
// 快捷发送列表文件第 N 行有误：<reason>，未导入任何内容。
std::u16string importErrorMessage(const QuickSendFileError& error);

} // namespace comdebug::session
