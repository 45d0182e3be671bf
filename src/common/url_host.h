#pragma once

#include <optional>
#include <string>
#include <string_view>

// Host parsing of the URL parser (url.cpp). Not for other callers: they get hosts from parse_url.
namespace kd::url_host {

// Parses the host text of an authority (code points as the parser collected them) and answers its
// serialization: "[...]" for IPv6, dotted decimal for IPv4, the ASCII domain, or the opaque host
// (non-special schemes). Nothing on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

// Well-formed UTF-8 to code points (the caller makes it well-formed first), and back.
std::u32string decode_utf8(std::string_view well_formed);
std::string encode_utf8(std::u32string_view code_points);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of an ASCII hex digit.
inline unsigned hex_value(char32_t c)
{
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace kd::url_host
