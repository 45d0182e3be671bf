// The tray icon on the main window: its setup, the icon's events, the menu's commands, hiding to the
// tray and restoring, and the page hook. Everything here runs on the main thread.
#include "tray/tray.h"
#include "tray/tray_internal.h"
#include "tray/tray_texts.h"

#include "common/guarded.h"
#include "common/process_flags.h"
#include "common/shell_link.h"
#include "platform/desktop.h"
#include "platform/tray_icon.h"

namespace kd::tray {

namespace {

std::vector<platform::TrayMenuItem> icon_items(const Menu& menu)
{
    std::vector<platform::TrayMenuItem> items;
    items.reserve(menu.entries.size());
    for (const auto& entry : menu.entries)
        items.push_back({.id = entry.id, .text = entry.text, .enabled = entry.enabled,
                         .separator = entry.separator, .is_default = entry.is_default});
    return items;
}

} // namespace

std::atomic<std::uintptr_t>& main_window()
{
    static std::atomic<std::uintptr_t> handle{0};
    return handle;
}

Status tray_setup(std::function<bool()> close_request_handler)
{
    return setup_tray(std::move(close_request_handler), [](std::function<void()> body) {
        // Detached: it ends by itself after Exit, and the process may end before it does; it uses only
        // the process-wide flags, the flow state and the desktop, which live until the process ends.
        (void)start_guarded_thread(std::move(body));
    });
}

Status setup_tray(std::function<bool()> close_request_handler,
                  const std::function<void(std::function<void()>)>& start_thread)
{
    auto handle = platform::desktop().native_window();
    if (!handle)
        return handle.error();
    std::uintptr_t empty = 0;
    main_window().compare_exchange_strong(empty, *handle);

    // The icon's events take the place of a hook on the window's messages; attaching them cannot fail.
    platform::tray_icon().set_events({
        .activate = [] { on_icon_activated(); },
        .menu = [] { tray_show_menu(); },
        .embedded = [](bool embedded) { on_icon_embedded(embedded); },
        .chosen = [](std::uint32_t id) { tray_command(id); },
    });
    flags::tray_hooked = true;
    tray_add_icon();

    if (auto registered = platform::desktop().set_close_handler(std::move(close_request_handler)); !registered)
        return registered;
    start_thread(tray_thread);
    return {};
}

bool tray_add_icon()
{
    const bool added = platform::tray_icon().add(fit_units(product_title, tooltip_units));
    flags::tray_error = added ? 0 : error_no_notification_area;
    flags::tray_available = added;
    return added;
}

bool tray_remove_icon()
{
    const bool was_available = flags::tray_available.exchange(false);
    // An icon that never reached a notification area is dropped too, so that it cannot appear later.
    const bool removed = platform::tray_icon().remove();
    return was_available && removed;
}

void on_icon_activated()
{
    restore_window();
}

void on_icon_embedded(bool)
{
    // The notification area came or went (its panel restarted): add the icon again and tell the page.
    if (flags::quitting)
        return;
    if (tray_add_icon()) {
        notify_ui("available");
        return;
    }
    notify_ui("unavailable");
    if (flags::tray_hidden)
        restore_window();
}

void tray_show_menu()
{
    auto menu = tray_build_menu();
    if (!menu)
        return;
    platform::tray_icon().show_menu(icon_items(*menu));
}

void tray_command(std::uint32_t command)
{
    if (flags::launcher_applying) {
        // The launcher is replacing itself: the menu only brings the window back.
        restore_window();
        return;
    }
    switch (command) {
    case 1:
        restore_window();
        break;
    case 2:
    case 3:
    case 4:
        restore_window();
        notify_ui(command == 2 ? "play" : command == 3 ? "check" : "settings");
        break;
    case 5:
        if (!main_window().load())
            break;
        flags::quitting = true;
        if (platform::desktop().native_window())
            tray_remove_icon();
        platform::desktop().exit_application(0);
        break;
    default:
        break;
    }
}

void notify_ui(std::string_view action)
{
    if (!main_window().load())
        return;
    // Before the page has installed its hook the script does nothing; the outcome is not looked at.
    (void)platform::desktop().run_page_script("window.kdTray?.('" + std::string(action) + "')");
}

bool hide_to_tray()
{
    // In self-test the window may hide without an icon, so the page's probe works on any desktop.
    if ((!flags::tray_available && !shell::is_self_test()) || !main_window().load())
        return false;
    flags::tray_hidden = true;
    notify_ui("hide");
    if (platform::desktop().hide())
        return true;
    flags::tray_hidden = false;
    notify_ui("open");
    return false;
}

void restore_window()
{
    flags::hidden_by_game = false;
    if (!main_window().load())
        return;
    flags::tray_hidden = false;
    if (!shell::is_self_test()) {
        auto& desktop = platform::desktop();
        (void)desktop.unminimize();
        (void)desktop.show();
        (void)desktop.focus();
    }
    notify_ui("open");
}

void retry_tray_icon()
{
    if (flags::tray_available || flags::quitting)
        return;
    if (tray_add_icon())
        notify_ui("available");
}

void hide_for_game()
{
    if (flags::tray_hidden)
        return;
    if (hide_to_tray())
        flags::hidden_by_game = true;
}

void restore_after_game()
{
    // Only a window that the game's start hid and that is still hidden comes back; a window the player
    // restored or hid himself stays as it is.
    if (flags::hidden_by_game.exchange(false) && flags::tray_hidden)
        restore_window();
    else
        notify_ui("refresh");
}

} // namespace kd::tray
