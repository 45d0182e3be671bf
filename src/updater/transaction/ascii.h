#pragma once

#include <string>
#include <string_view>

namespace kd::transaction {

// A copy with the ASCII letters A-Z in lower case; every other byte unchanged.
inline std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace kd::transaction
