#pragma once

#include "FaceloomExport.h"

#include <string>

namespace DesignColor {

// The design system's colour tokens. A value is the position of the token's name in the sorted list
// of all names (design_tokens.txt), so adding a token renumbers those behind it: the values are
// never stored or sent.
enum ColorToken : int {
#include "ColorTokenEnumerators.inc"
};

// How many tokens there are; the values run from 0 to one below this.
FACELOOM_EXPORT int colorTokenCount();

} // namespace DesignColor

using DesignColor::ColorToken;

// The token's name as the theme files spell it; empty for a value outside the enumeration.
FACELOOM_EXPORT std::string colorTokenName(ColorToken token);
