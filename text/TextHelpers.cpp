#include "TextHelpers.h"

#include <algorithm>

namespace mdlUtils {
namespace {

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

std::u16string ReplaceFirst(std::u16string_view text, std::u16string_view find, std::u16string_view repl)
{
    const std::size_t pos = text.find(find);
    if (pos == std::u16string_view::npos)
        return std::u16string(text);
    std::u16string result;
    result.reserve(text.size() - find.size() + repl.size());
    result.append(text.substr(0, pos)).append(repl).append(text.substr(pos + find.size()));
    return result;
}

std::u16string StripBlanks(std::u16string_view text)
{
    std::u16string result;
    result.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(result),
        [](char16_t c) { return c != u' ' && c != u'\t'; });
    return result;
}

bool IsHexText(std::u16string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsHexDigit);
}

} // namespace mdlUtils
