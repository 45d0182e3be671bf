#pragma once

#include <atomic>
#include <cstdint>

// Process-wide flags and numbers. Each is written by one module and read by others with a single
// atomic load; no reader relies on two of them changing together. The one exception:
// `launcher_applying` is set only while the flow state lock is held and the flow is idle, so a reader
// holding that lock sees either the flag or a busy flow.
namespace kd::flags {

// The launcher's own update is being applied; left set after success, since the process then ends.
extern std::atomic<bool> launcher_applying;
// The last release check said a launcher update is required before playing.
extern std::atomic<bool> launcher_required;
// Progress of the launcher update, percent.
extern std::atomic<std::uint32_t> apply_progress;
// Download rate limit in MiB per second; 0 = no limit.
extern std::atomic<std::uint32_t> rate_limit_mib;
// Number of download workers chosen by the player; 0 = automatic.
extern std::atomic<std::uint32_t> worker_override;
// Interface language: 0 Ukrainian, 1 English, 2 Russian.
extern std::atomic<std::uint32_t> ui_language;
extern std::atomic<bool> close_to_tray;
extern std::atomic<bool> hide_after_game;
// The window was first shown, or hidden to the tray, by the interface's layout.
extern std::atomic<bool> window_revealed;
extern std::atomic<bool> tray_available;
extern std::atomic<bool> tray_hidden;
extern std::atomic<bool> hidden_by_game;
// Exit was chosen in the tray menu.
extern std::atomic<bool> quitting;
extern std::atomic<bool> tray_hooked;
// The last system error of the tray setup or of adding the icon; 0 after a successful addition.
extern std::atomic<std::uint32_t> tray_error;
extern std::atomic<std::uint32_t> tray_notices;
extern std::atomic<std::uint32_t> taskbar_created_msg;

inline constexpr std::uint32_t max_rate_limit_mib = 1000;
inline constexpr std::uint32_t max_workers = 8;
inline constexpr std::uint32_t max_ui_language = 2;

// Clamped stores: larger values are stored as the maximum.
void set_rate_limit_mib(std::uint64_t mib_per_second);
void set_worker_override(std::uint64_t workers);
void set_ui_language(std::uint64_t index);

// Tests: every flag back to its value at start.
void reset_for_testing();

} // namespace kd::flags
