#pragma once

#include <string_view>

// The per-user uninstall entry that the installer made carries the installed version. A launcher that
// updated itself refreshes it, but only when it runs from the very folder the installer recorded.
namespace kd::app {

inline constexpr std::string_view installed_exe_name = "Kestrova-Drulk.exe";
inline constexpr std::u16string_view uninstall_key =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrovaDrulkLauncher";
inline constexpr std::u16string_view install_location_value = u"InstallLocation";
inline constexpr std::u16string_view display_version_value = u"DisplayVersion";

// Writes the program version as "DisplayVersion" when the running executable is named exactly
// "Kestrova-Drulk.exe" and its folder equals the entry's "InstallLocation" unit for unit, terminating NUL
// included (so a value in another letter case, with a trailing backslash, without its NUL or longer than
// the 2048 bytes read never matches). Whether it wrote; a failed write counts as written and is ignored.
bool refresh_uninstall_entry();

} // namespace kd::app
