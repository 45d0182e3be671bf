#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16 text as the backend handles it. "Lossy" conversions replace each ill-formed part
// (a maximal subpart in the Unicode sense, or a lone surrogate) with U+FFFD, so their output is
// always well-formed.
namespace kd {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// The bytes unchanged when valid, else with U+FFFD in place of each ill-formed part.
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing characters of the Unicode White_Space property
// (tab, line breaks, space, U+0085, no-break spaces, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Ill-formed bytes are not white space and are kept as they are.
std::string trim_unicode_whitespace(std::string_view utf8);

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// Appends the UTF-8 form of one scalar value (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

} // namespace kd
