#pragma once
// Each enum a kept setting takes, described once: its values in the order the
// lists and menus show them, the name the command line and the settings file
// use (other names taken too), and the label the user reads, translated where
// it is shown.

#include "Checksum.h"
#include "Encoding.h"
#include "PortSettings.h"
#include "SendFraming.h"
#include "TerminalKeys.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace comdebug::ui {

template <class T> struct Choice {
    T value;
    std::string_view name; // lower case
    const char* label; // untranslated; see choiceLabel
    std::array<std::string_view, 2> otherNames {};
};

// The table of T's choices, in the order the user sees them.
template <class T> inline constexpr std::span<const Choice<T>> kChoices {};

namespace choice_tables {
inline constexpr Choice<text::Encoding> kEncodings[] = {
    {text::Encoding::Utf8, "utf-8", QT_TRANSLATE_NOOP("comdebug", "UTF-8"), {"utf8"}},
    {text::Encoding::Gb18030, "gb18030", QT_TRANSLATE_NOOP("comdebug", "GB18030"), {"gbk", "gb2312"}},
    {text::Encoding::Big5, "big5", QT_TRANSLATE_NOOP("comdebug", "Big5")},
    {text::Encoding::Latin1, "latin1", QT_TRANSLATE_NOOP("comdebug", "ISO-8859-1"), {"iso-8859-1"}},
};
inline constexpr Choice<text::LineEnding> kLineEndings[] = {
    {text::LineEnding::None, "none", QT_TRANSLATE_NOOP("comdebug", "无")},
    {text::LineEnding::Cr, "cr", QT_TRANSLATE_NOOP("comdebug", "CR")},
    {text::LineEnding::Lf, "lf", QT_TRANSLATE_NOOP("comdebug", "LF")},
    {text::LineEnding::CrLf, "crlf", QT_TRANSLATE_NOOP("comdebug", "CR LF")},
};
inline constexpr Choice<text::Checksum> kChecksums[] = {
    {text::Checksum::None, "none", QT_TRANSLATE_NOOP("comdebug", "无")},
    {text::Checksum::Modbus, "modbus", QT_TRANSLATE_NOOP("comdebug", "Modbus CRC-16")},
    {text::Checksum::Ccitt, "ccitt", QT_TRANSLATE_NOOP("comdebug", "CRC-16/CCITT-FALSE")},
    {text::Checksum::Xmodem, "xmodem", QT_TRANSLATE_NOOP("comdebug", "CRC-16/XMODEM")},
    {text::Checksum::Crc8, "crc8", QT_TRANSLATE_NOOP("comdebug", "CRC-8")},
    {text::Checksum::Sum8, "sum8", QT_TRANSLATE_NOOP("comdebug", "累加和（8 位）")},
    {text::Checksum::Xor8, "xor8", QT_TRANSLATE_NOOP("comdebug", "异或（8 位）")},
    {text::Checksum::Crc32, "crc32", QT_TRANSLATE_NOOP("comdebug", "CRC-32")},
};
inline constexpr Choice<text::ByteOrder> kByteOrders[] = {
    {text::ByteOrder::LowFirst, "low", QT_TRANSLATE_NOOP("comdebug", "低字节在前")},
    {text::ByteOrder::HighFirst, "high", QT_TRANSLATE_NOOP("comdebug", "高字节在前")},
};
inline constexpr Choice<comm::FlowControl> kFlowControls[] = {
    {comm::FlowControl::None, "none", QT_TRANSLATE_NOOP("comdebug", "无")},
    {comm::FlowControl::RtsCts, "rtscts", QT_TRANSLATE_NOOP("comdebug", "RTS/CTS")},
    {comm::FlowControl::XonXoff, "xonxoff", QT_TRANSLATE_NOOP("comdebug", "XON/XOFF")},
};
inline constexpr Choice<BackspaceKey> kBackspaceKeys[] = {
    {BackspaceKey::Delete, "del", QT_TRANSLATE_NOOP("comdebug", "DEL (0x7F)")},
    {BackspaceKey::BackSpace, "bs", QT_TRANSLATE_NOOP("comdebug", "BS (0x08)")},
};
} // namespace choice_tables

template <>
inline constexpr std::span<const Choice<text::Encoding>> kChoices<text::Encoding> = choice_tables::kEncodings;
template <>
inline constexpr std::span<const Choice<text::LineEnding>>
    kChoices<text::LineEnding> = choice_tables::kLineEndings;
template <>
inline constexpr std::span<const Choice<text::Checksum>> kChoices<text::Checksum> = choice_tables::kChecksums;
template <>
inline constexpr std::span<const Choice<text::ByteOrder>>
    kChoices<text::ByteOrder> = choice_tables::kByteOrders;
template <>
inline constexpr std::span<const Choice<comm::FlowControl>>
    kChoices<comm::FlowControl> = choice_tables::kFlowControls;
template <>
inline constexpr std::span<const Choice<BackspaceKey>> kChoices<BackspaceKey> = choice_tables::kBackspaceKeys;

// A name in any case: the table's or another one it takes.
bool sameName(std::string_view name, std::string_view lowerCase);

template <class T> std::optional<T> choiceNamed(std::string_view name)
{
    for (const Choice<T>& choice : kChoices<T>) {
        if (sameName(name, choice.name))
            return choice.value;
        for (const std::string_view other : choice.otherNames)
            if (!other.empty() && sameName(name, other))
                return choice.value;
    }
    return std::nullopt;
}

template <class T> const Choice<T>& choiceOf(T value)
{
    for (const Choice<T>& choice : kChoices<T>)
        if (choice.value == value)
            return choice;
    return kChoices<T>.front();
}

template <class T> std::string_view choiceName(T value)
{
    return choiceOf(value).name;
}

// The label as the user reads it, in the window's language.
QString translatedLabel(const char* label);

template <class T> QString choiceLabel(T value)
{
    return translatedLabel(choiceOf(value).label);
}

} // namespace comdebug::ui
