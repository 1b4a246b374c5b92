#include "Encoding.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace comdebug::text {

std::optional<Encoding> encodingFromName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "utf-8" || lower == "utf8")
        return Encoding::Utf8;
    if (lower == "gb18030" || lower == "gbk" || lower == "gb2312")
        return Encoding::Gb18030;
    if (lower == "big5")
        return Encoding::Big5;
    if (lower == "latin1" || lower == "iso-8859-1")
        return Encoding::Latin1;
    return std::nullopt;
}

std::string_view nameOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return "utf-8";
    case Encoding::Gb18030:
        return "gb18030";
    case Encoding::Big5:
        return "big5";
    case Encoding::Latin1:
        return "latin1";
    }
    return "utf-8";
}

std::u16string_view labelOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return u"UTF-8";
    case Encoding::Gb18030:
        return u"GB18030";
    case Encoding::Big5:
        return u"Big5";
    case Encoding::Latin1:
        return u"ISO-8859-1";
    }
    return u"UTF-8";
}

} // namespace comdebug::text
