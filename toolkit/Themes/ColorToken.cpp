/*
 * Finds a token's name by using its value as an index, so both included lists must keep the same
 * order and length.
 */
#include "ColorToken.h"

#include <iterator>

namespace {

constexpr const char* kNames[] = {
#include "ColorTokenNames.inc"
};

} // namespace

namespace DesignColor {

int colorTokenCount()
{
    return int(std::size(kNames));
}

} // namespace DesignColor

std::string colorTokenName(ColorToken token)
{
    const int index = int(token);
    if (index < 0 || index >= DesignColor::colorTokenCount()) {
        return {};
    }
    return kNames[index];
}
