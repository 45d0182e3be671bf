#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

// Standard Base64 (RFC 4648 alphabet with '+' and '/', padded with '='). Decoding is strict: no white
// space, no missing or extra padding, no bits set beyond the last byte; anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

} // namespace kd
