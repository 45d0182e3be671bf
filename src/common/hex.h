#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The bytes of an even-length hexadecimal text (digits of either case); none for an odd length or any
// other character. Callers that demand lowercase or a fixed length check that themselves.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

} // namespace kd
