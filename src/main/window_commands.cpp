/*
 * Turns window, tray and settings requests into calls on the desktop, the tray module and the
 * process-wide flags, and wraps each outcome in a Reply: a fixed text or a platform error rejects,
 * anything else answers. The functions keep no state of their own between calls; what must last is
 * stored in the flags. The longest path is the layout: layout_window picks a monitor, layout_size
 * fits the base size to it, layout_origin finds the corner, and the window is resized and then
 * moved. An initial layout goes on to reveal the window or hide it to the tray.
 */
#include "main/window_commands.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "main/autostart.h"
#include "main/self_test_report.h"
#include "main/switches.h"
#include "platform/platform.h"
#include "previous/previous_launchers.h"
#include "tray/tray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd::app {

namespace {

using platform::desktop;

constexpr double compact_width = 650;
constexpr double compact_height = 890;
constexpr double full_width = 1240;
constexpr double full_height = 748;
// Taken once from each extent of the work area, not once per side: a window that fills the room
// leaves 24 pixels in total along that axis.
constexpr std::int32_t layout_margin = 24;

// Rounded half away from zero, then saturated to 32 bits; not-a-number gives 0.
std::int32_t to_pixels(double value)
{
    // Must come first: comparisons with not-a-number are false, so it would pass both range tests
    // below and reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined; infinities end here or in the next test.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

// Clamps to [low, high]; an empty range (the window larger than the area) gives low.
std::int64_t clamp_edge(std::int64_t value, std::int64_t low, std::int64_t high)
{
    // std::clamp is undefined when high lies below low, so the empty range is answered before it.
    if (high < low)
        return low;
    return std::clamp(value, low, high);
}

std::int32_t saturate(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

Reply window_action(std::string_view action)
{
    Status done;
    if (action == "drag")
        done = desktop().start_drag();
    else if (action == "close")
        done = desktop().request_close();
    else if (action == "minimize")
        done = desktop().minimize();
    else
        return reject("Unknown window command");
    // The unknown-command branch has already returned, so done holds the result of a real window
    // operation here.
    if (!done)
        return reject_message(done.error());
    return answer();
}

Reply finish_test(const json::Value& report)
{
    if (!is_self_test())
        return reject("Self-test only");
    const json::Value* ok = json::member(report, "ok");
    // The type is tested before get<bool>, so "ok" counts only as a JSON true; a missing member or
    // the text "true" skips the step. The outcome of the smoke check is discarded and cannot fail
    // the report.
    if (ok && ok->is_boolean() && ok->get<bool>() && has_switch(after_update_switch)) {
        if (auto exe = platform::current().executable_path())
            (void)previous::upgrade_smoke_check(*exe);
    }
    // The report is written before the close request, so a failed write leaves the window open and
    // reaches the caller as a rejection.
    if (auto written = write_self_test_report(report); !written)
        return reject_message(written.error());
    if (auto closed = desktop().request_close(); !closed)
        return reject_message(closed.error());
    return answer();
}

Reply download_rate(std::uint32_t mib, std::optional<std::uint64_t> workers)
{
    // Without a count the earlier override stays as it is; only the rate is replaced.
    if (workers)
        flags::set_worker_override(*workers);
    flags::set_rate_limit_mib(mib);
    return answer();
}

Reply inspect_tray(std::string_view action)
{
    if (!is_self_test())
        return reject("Self-test only");
    // Comes before the action is looked at, so without a native window even an unsupported action
    // gets the handle's error.
    if (auto handle = desktop().native_window(); !handle)
        return reject_message(handle.error());
    if (action == "menu") {
        // A menu that could not be built answers 0, the same as one without entries.
        auto menu = tray::tray_build_menu();
        return answer(menu ? menu->entries.size() : 0);
    }
    if (action == "play" || action == "check" || action == "settings") {
        tray::tray_command(action == "play" ? 2 : action == "check" ? 3 : 4);
        // Says that the command was issued; tray_command's effect is not examined.
        return answer(1);
    }
    if (action == "hide")
        return answer(tray::hide_to_tray() ? 1 : 0);
    if (action == "restore") {
        // What a double click on the icon does; it has finished before the flag is read.
        tray::restore_window();
        return answer(flags::tray_hidden.load() ? 0 : 1);
    }
    return reject("Unsupported");
}

Reply tray_status()
{
    // The flags are loaded one after another, so the object is not a single consistent snapshot.
    // In a self-test "auto" is false without the autostart setting being consulted.
    return answer(json::Value{
        {"auto", is_self_test() ? false : autostart_enabled()},
        {"available", flags::tray_available.load()},
        {"error", flags::tray_error.load()},
        {"hidden", flags::tray_hidden.load()},
        {"hook", flags::tray_hooked.load()},
        {"notices", flags::tray_notices.load()},
        {"shell", desktop().tray_host_present()},
    });
}

// The choices are stored even when no tray is available; the answer lets the caller know whether
// close-to-tray can take effect.
Reply preferences(std::uint32_t language, bool close, bool after)
{
    flags::set_ui_language(language);
    flags::close_to_tray = close;
    flags::hide_after_game = after;
    return answer(flags::tray_available.load());
}

// One factor scales both sides, so the proportions hold up to rounding. Example: the full layout
// on a 1920 x 1040 work area at scale 1.5 has the ratios 1896 / 1240 = 1.529 and 1016 / 748 =
// 1.358; the smallest wins and the size is 1684 x 1016.
platform::Size layout_size(bool compact, const platform::Monitor& monitor)
{
    const double base_width = compact ? compact_width : full_width;
    const double base_height = compact ? compact_height : full_height;
    const auto room = [](std::int32_t extent) {
        const std::int64_t left = static_cast<std::int64_t>(extent) - layout_margin;
        // Keeps the room at 1 or more, so a work area no larger than the margin still gives a
        // positive ratio.
        return static_cast<double>(left < 2 ? 1 : left);
    };
    // A scale that is not a finite positive number counts as 1.
    double k = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 1.0;
    for (double ratio : {room(monitor.work_area.width) / base_width, room(monitor.work_area.height) / base_height})
        if (!std::isnan(ratio))
            k = std::min(k, ratio);
    return {to_pixels(base_width * k), to_pixels(base_height * k)};
}

// Example: centre (960, 520), size 1684 x 1016 and a 1920 x 1040 area at (0, 0) give left 118 and
// top 12, inside the limits 236 and 24. With centre.x at 100, left would be -742 and is moved to
// 0.
platform::Point layout_origin(platform::Point centre, platform::Size size, const platform::Rect& area)
{
    const std::int64_t left = static_cast<std::int64_t>(centre.x) - size.width / 2;
    const std::int64_t top = static_cast<std::int64_t>(centre.y) - size.height / 2;
    // The largest left edge that keeps the right side inside the area. Summed in 64 bits, since
    // 32-bit coordinates and extents could overflow.
    const std::int64_t right_limit = static_cast<std::int64_t>(area.x) + area.width - size.width;
    const std::int64_t bottom_limit = static_cast<std::int64_t>(area.y) + area.height - size.height;
    return {saturate(clamp_edge(left, area.x, right_limit)), saturate(clamp_edge(top, area.y, bottom_limit))};
}

Reply layout_window(bool compact, bool initial)
{
    auto current = desktop().current_monitor();
    if (!current)
        return reject_message(current.error());
    auto primary = desktop().primary_monitor();
    if (!primary)
        return reject_message(primary.error());
    // The primary monitor is only a fallback, yet it was queried either way, so its failure
    // rejects the command even when the current one is known. With neither, the layout is skipped
    // and the size stays 0 x 0.
    std::optional<platform::Monitor> monitor = *current ? *current : *primary;

    platform::Size size{0, 0};
    if (monitor) {
        size = layout_size(compact, *monitor);
        const platform::Rect& area = monitor->work_area;
        // Position and outer size are read before set_size; read later, they would give the centre
        // of the resized window.
        auto position = desktop().outer_position();
        if (!position)
            return reject_message(position.error());
        auto outer = desktop().outer_size();
        if (!outer)
            return reject_message(outer.error());
        platform::Point centre;
        // The first layout centres on the work area. Later ones keep the window's present centre,
        // so switching between compact and full resizes around the same point.
        if (initial)
            centre = {saturate(static_cast<std::int64_t>(area.x) + area.width / 2),
                      saturate(static_cast<std::int64_t>(area.y) + area.height / 2)};
        else
            centre = {saturate(static_cast<std::int64_t>(position->x) + outer->width / 2),
                      saturate(static_cast<std::int64_t>(position->y) + outer->height / 2)};
        const platform::Point origin = layout_origin(centre, size, area);
        if (auto sized = desktop().set_size(size); !sized)
            return reject_message(sized.error());
        if (auto placed = desktop().set_position(origin); !placed)
            return reject_message(placed.error());
        // The answer is the size the window took, which the toolkit may have held at another size.
        auto taken = desktop().outer_size();
        if (!taken)
            return reject_message(taken.error());
        size = *taken;
    }

    if (initial && !is_self_test()) {
        // hide_to_tray runs only when the first two conditions hold. If it fails, control falls to
        // show, so the window does not stay out of reach. Hiding to the tray also counts as
        // revealed.
        if (flags::tray_available.load() && has_switch(tray_switch) && tray::hide_to_tray()) {
            flags::window_revealed = true;
        } else {
            if (auto shown = desktop().show(); !shown)
                return reject_message(shown.error());
            flags::window_revealed = true;
        }
    }
    return answer(json::Value::array({size.width, size.height}));
}

Reply launcher_ready()
{
    previous::init_previous_launchers();
    return answer();
}

Reply launcher_progress()
{
    // Only reads the flag, so the page can poll it without changing anything.
    return answer(flags::apply_progress.load());
}

} // namespace kd::app
