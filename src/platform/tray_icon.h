#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The launcher's icon in the desktop's notification area: the primitives the tray needs, nothing of
// what the menu holds or what its commands do.
//
// Implementations: platform/gtk (an XEmbed status icon, or an indicator where only a StatusNotifier
// host exists; notifications through the desktop's notification daemon), platform/fake (tests), and a
// null icon that is never in a notification area, in use until one is installed.
//
// Threads: every member is called on the main thread, and every event handler runs there.
namespace kd::platform {

// One line of the icon's menu: an item with its command id, the disabled title line (id 0), or a
// separator. The default item is drawn in bold where the desktop can.
struct TrayMenuItem {
    std::uint32_t id = 0;
    std::string text;
    bool enabled = true;
    bool separator = false;
    bool is_default = false;
};

struct TrayIconEvents {
    // The player asked for the window: a double click on the icon, or a click on its notification.
    std::function<void()> activate;
    // The menu is wanted: a right click or the menu key on the icon, or, on a desktop whose host shows
    // the menu itself, a moment where its contents may have changed. Answered by show_menu().
    std::function<void()> menu;
    // The icon entered (true) or left (false) a notification area, for instance when the panel that
    // holds it starts or ends after the icon was added.
    std::function<void(bool embedded)> embedded;
    // An item of the menu shown last was chosen.
    std::function<void(std::uint32_t id)> chosen;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // The handlers of the icon's events; set before add().
    virtual void set_events(TrayIconEvents events) = 0;
    // Puts the icon with its tooltip into the notification area (or keeps it there). Answers whether it
    // is in a notification area now; an icon that is not may still enter one later (the embedded event).
    virtual bool add(const std::string& tooltip) = 0;
    // Takes the icon away. Answers whether there was an icon to take away.
    virtual bool remove() = 0;
    // The icon is in a notification area.
    virtual bool embedded() = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    // Shows the menu at the pointer (or hands it to the host that shows it); a choice comes back through
    // the chosen event.
    virtual void show_menu(const std::vector<TrayMenuItem>& items) = 0;
    // A short notification from the icon; skipped where the desktop has no notification service.
    // Answers whether it was shown.
    virtual bool show_balloon(const std::string& title, const std::string& text) = 0;
};

// The installed icon; the null icon until one is installed. Installing is done once, on the main
// thread, before the tray is set up.
TrayIcon& tray_icon();
void install_tray_icon(TrayIcon* icon);

} // namespace kd::platform
