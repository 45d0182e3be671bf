#pragma once

#include <string_view>

namespace kd {

inline constexpr std::string_view product_name = "Kestrova Drulk";
inline constexpr std::string_view program_version = "1.0.3";
// The reverse-domain identifier of the application: it names the single-instance event and the
// autostart entry.
inline constexpr std::string_view app_identifier = "com.kestrova.drulk.launcher";

} // namespace kd
