#include "main/commands.h"

#include <array>
#include <string_view>

namespace kd::app {

namespace {

constexpr std::array<std::string_view, 22> command_names = {
    "window_action", "open_link", "finish_test", "open_client", "client_places", "download_rate",
    "inspect_tray", "autostart", "tray_status", "preferences", "layout_window", "game_options",
    "switch_mod", "client_flow", "launcher_ready", "launcher_progress", "choose_folder", "mod_catalog",
    "export_report", "launcher_apply", "launcher_check", "website",
};

} // namespace

bool invoke_handler(CommandCall call)
{
    for (std::string_view name : command_names) {
        if (name == call.name) {
            // FIXME: the bodies are not wired yet.
            call.respond({.rejected = true, .text = "disk"});
            return true;
        }
    }
    return false;
}

} // namespace kd::app
