#pragma once

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the commands use of the tray: its menu, its commands, and hiding and restoring the main window.
namespace kd::tray {

// One entry of the tray menu: an item with its command id (0 for the title line), or a separator.
struct MenuEntry {
    std::uint32_t id = 0;
    std::string text;
    bool enabled = true;
    bool separator = false;
    bool is_default = false; // drawn in bold: the item a double click also chooses
};

struct Menu {
    std::vector<MenuEntry> entries;
};

// Once, by the main window's setup on the main thread, after the window was built and the desktop's tray
// icon installed (platform/tray_icon.h; without one the launcher has no icon): stores the window,
// adds the icon, registers the window's close rule and starts the tray thread. Fails when the window's
// native handle cannot be learnt (then nothing else happens) or its close rule cannot be registered.
Status tray_setup(std::function<bool()> close_request_handler);

// A new tray menu, in the interface language; none when it cannot be made. Takes the flow state lock.
std::optional<Menu> tray_build_menu();

// Runs a menu command: 1 open, 2 play, 3 check files, 4 settings, 5 exit; other numbers do nothing.
void tray_command(std::uint32_t command);

// Hides the main window to the tray; whether it is now hidden there.
bool hide_to_tray();

// Brings the main window back from the tray (what a double click on the icon does).
void restore_window();

} // namespace kd::tray
