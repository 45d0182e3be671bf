#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// After a self-update the new launcher is started with "--after-launcher-update <pid>" and first waits
// for the old process to end, so that the two never run side by side.
namespace kd::app {

inline constexpr std::chrono::milliseconds after_update_limit{15000};

// The process id named by the command line (program path first): the first argument after the program
// path exactly "--after-launcher-update", the next valid UTF-8 and an unsigned 32-bit decimal with an
// optional leading '+'. None otherwise.
std::optional<std::uint32_t> after_update_pid(std::span<const std::string> command_line);

// Waits at most `limit` for that process; returns at once when there is none or it cannot be opened. Neither
// the end of the process nor the limit is reported: start-up simply goes on.
void after_update_wait(std::chrono::milliseconds limit = after_update_limit);

} // namespace kd::app
