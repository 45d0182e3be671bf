#pragma once

#include "common/strict_json.h"
#include "main/command_reply.h"
#include "platform/desktop.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The bodies of the window and system commands. Each runs on the main thread and acts on the main
// window through the desktop; none holds a lock beyond a short copy.
namespace kd::app {

// "drag", "close" (a close request, which the window's close rule decides) or "minimize";
// "Unknown window command" for any other text; a failed window operation's message.
Reply window_action(std::string_view action);

// Self-test only: writes the page's report to the self-test report file, then closes the window. After a
// launcher update a passing report first removes the earlier builds of the smoke test.
Reply finish_test(const json::Value& report);

// Sets the download rate limit (at most 1000 MiB/s) and, when given, the worker count (at most 8).
Reply download_rate(std::uint32_t mib, std::optional<std::uint64_t> workers);

// Self-test probe of the tray: "menu", "play", "check", "settings", "hide", "restore".
Reply inspect_tray(std::string_view action);

// The TrayStatus object: {auto, available, error, hidden, hook, notices, shell}.
Reply tray_status();

// Stores the interface language (at most 2), close-to-tray and hide-after-game; answers tray_available.
Reply preferences(std::uint32_t language, bool close, bool after);

// The window's size for the base size and the monitor: the base scaled by the smallest of the monitor's
// scale and the ratios of the work area less 24 pixels to the base, rounded half away from zero.
platform::Size layout_size(bool compact, const platform::Monitor& monitor);
// The window's top-left corner centred on centre and kept inside the work area; an edge that cannot fit
// is placed at the work area's origin.
platform::Point layout_origin(platform::Point centre, platform::Size size, const platform::Rect& area);

// Sizes and places the window on its monitor; the initial layout also reveals it (or hides it to the
// tray with --tray). Answers [width, height] as the window took them after the resize.
Reply layout_window(bool compact, bool initial);

Reply launcher_ready();
Reply launcher_progress();

} // namespace kd::app
