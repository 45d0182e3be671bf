#pragma once

#include <string>
#include <string_view>

namespace kd {

// Names on disk, in catalogs, in INI files and in HTTP headers compare ignoring case only for the ASCII
// letters: every other byte, UTF-8 included, stays as it is, so the answer never hangs on a locale.

// The byte with A-Z in lower case; every other byte unchanged.
constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy with the ASCII letters A-Z in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Same length and the same bytes once A-Z are lowered on both sides.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

} // namespace kd
