#pragma once

#include <string_view>

// The platform this build runs on, as the interface and the diagnostics report name it, and the release
// channel of its own builds: a build accepts only release documents of its own product and downloads its
// package under its own name, so that a release of another platform's build, offered on the same update
// host, is never taken.
namespace kd {

#ifdef _WIN32
inline constexpr std::string_view platform_name = "Windows x64";
inline constexpr std::string_view launcher_product = "kestrova-launcher-win64";
inline constexpr std::string_view launcher_package_name = "Kestrova-Drulk.exe";
#else
inline constexpr std::string_view platform_name = "Linux x64";
inline constexpr std::string_view launcher_product = "kestrova-launcher-linux64";
inline constexpr std::string_view launcher_package_name = "kestrova-drulk";
#endif

} // namespace kd
