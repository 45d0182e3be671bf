#pragma once

#include <string_view>

// Command-line switches. There is no parsed copy: every query reads the process command line again,
// so the answers cannot change during a run.
namespace kd::app {

inline constexpr std::string_view self_test_switch = "--self-test";
inline constexpr std::string_view online_switch = "--online";
inline constexpr std::string_view software_switch = "--software";
inline constexpr std::string_view tray_switch = "--tray";
inline constexpr std::string_view after_update_switch = "--after-launcher-update";

// True when some argument, the program path included, is byte for byte the switch (case-sensitive;
// no prefix match, no "=value" form).
bool has_switch(std::string_view name);

// Self-test mode: "--self-test" is present.
bool is_self_test();

// Installs the real answers (self-test mode, the "--online" switch, the site's maintenance) into the questions the game client
// manager asks of the shell. Called by main() before any thread starts.
void install_shell_answers();

} // namespace kd::app
