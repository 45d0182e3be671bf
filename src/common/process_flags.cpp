/*
 * Defines the process-wide atomics with their start values, three setters that cap what they
 * store, and a reset for tests. The atomics are open to direct stores, which skip the cap, so
 * values from outside belong in the setters.
 */
#include "common/process_flags.h"

#include <algorithm>

namespace kd::flags {

std::atomic<bool> launcher_applying{false};
std::atomic<bool> launcher_required{false};
std::atomic<std::uint32_t> apply_progress{0};
std::atomic<std::uint32_t> rate_limit_mib{0};
std::atomic<std::uint32_t> worker_override{0};
std::atomic<std::uint32_t> ui_language{0};
std::atomic<bool> close_to_tray{true};
std::atomic<bool> hide_after_game{true};
std::atomic<bool> window_revealed{false};
std::atomic<bool> tray_available{false};
std::atomic<bool> tray_hidden{false};
std::atomic<bool> hidden_by_game{false};
std::atomic<bool> quitting{false};
std::atomic<bool> tray_hooked{false};
std::atomic<std::uint32_t> tray_error{0};
std::atomic<std::uint32_t> tray_notices{0};
std::atomic<std::uint32_t> taskbar_created_msg{0};

namespace {

std::uint32_t clamp_to(std::uint64_t value, std::uint32_t maximum)
{
    // Compares in 64 bits before narrowing: 4294967297 with a maximum of 8 gives 8, while
    // narrowing first would give 1.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, maximum));
}

} // namespace

void set_rate_limit_mib(std::uint64_t mib_per_second)
{
    rate_limit_mib.store(clamp_to(mib_per_second, max_rate_limit_mib));
}

void set_worker_override(std::uint64_t workers)
{
    worker_override.store(clamp_to(workers, max_workers));
}

void set_ui_language(std::uint64_t index)
{
    ui_language.store(clamp_to(index, max_ui_language));
}

// Repeats the initial values by hand, so a new flag or a changed default must be entered here too.
// The stores are separate, so a thread reading meanwhile can see old and new values mixed.
void reset_for_testing()
{
    launcher_applying = false;
    launcher_required = false;
    apply_progress = 0;
    rate_limit_mib = 0;
    worker_override = 0;
    ui_language = 0;
    close_to_tray = true;
    hide_after_game = true;
    window_revealed = false;
    tray_available = false;
    tray_hidden = false;
    hidden_by_game = false;
    quitting = false;
    tray_hooked = false;
    tray_error = 0;
    tray_notices = 0;
    taskbar_created_msg = 0;
}

} // namespace kd::flags
