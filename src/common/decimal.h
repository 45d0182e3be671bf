#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kd {

// An unsigned decimal number as lengths and sequence numbers are written: an optional leading '+', then
// at least one digit and nothing else, within 64 bits. No sign '-', no blanks, no overflow wrapping.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

} // namespace kd
