#pragma once

#include "common/result.h"

#include <compare>
#include <cstdint>
#include <string_view>

namespace kd {

inline constexpr std::string_view product_name = "Kestrova Drulk";
inline constexpr std::string_view program_version = "1.0.3";
// The reverse-domain identifier of the application: it names the single-instance event and the
// autostart entry.
inline constexpr std::string_view app_identifier = "com.kestrova.drulk.launcher";

// A launcher version: three unsigned 32-bit numbers, compared in order.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const Version&) const = default;
};

// Three numbers separated by dots, each in its plain decimal form (digits only, no leading zero but
// for "0" itself, at most 4294967295), so that writing the version back gives the same text. Fails
// with `version`: "1.0", "1.0.3.4", "1.02.3", "+1.0.3", "1.0.3-beta" and "1..3" are all refused.
Result<Version> version_parse(std::string_view text);

// The running build's version.
Version running_version();

} // namespace kd
