/*
 * Applies the header's one-byte ascii_lower across whole strings.
 */
#include "common/ascii.h"

#include <algorithm>

namespace kd {

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ascii_lower(c);
    return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many bytes of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

} // namespace kd
