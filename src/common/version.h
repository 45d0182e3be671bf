/*
 * Holds the product name and version that head the diagnostics report.
 */
#pragma once

#include <string_view>

namespace kd {

inline constexpr std::string_view product_name = "Kestrova Drulk";
inline constexpr std::string_view program_version = "1.0.3";

} // namespace kd
