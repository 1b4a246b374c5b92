/*
 * Matches choice names while ignoring ASCII case, and translates choice labels for display.
 */
#include "Choices.h"

#include "Wording.h"

#include <algorithm>

namespace comdebug::ui {

bool sameName(std::string_view name, std::string_view lowerCase)
{
    // Only `name` is lowered, and only A to Z; names of different lengths never match.
    return std::equal(name.begin(), name.end(), lowerCase.begin(), lowerCase.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

QString translatedLabel(const char* label)
{
    return Words::tr(label);
}

} // namespace comdebug::ui
