#pragma once

#include "platform/tray_icon.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The tray icon of the tests: a notification area that the test makes appear and go, and a record of
// what the tray asked of the icon. The events are fired by the test, on the test's thread (which plays
// the main thread). Every member is safe to call from several threads.
namespace kd::platform {

enum class TrayCall {
    add,
    remove,
    set_tooltip,
    show_menu,
    show_balloon,
};

// One recorded call and its argument: the tooltip, "title|text" of a balloon.
struct TrayRecord {
    TrayCall call;
    std::string argument;
};

class FakeTrayIcon : public TrayIcon {
public:
    // Whether a notification area exists (default: none). add() puts the icon there only when one does.
    void set_host(bool present);
    // Whether a notification service exists for balloons (default: one does).
    void set_notifications(bool present);

    std::vector<TrayRecord> calls() const;
    std::size_t count(TrayCall call) const;
    std::vector<std::string> tooltips() const;
    std::optional<std::string> tooltip() const; // the icon's current tooltip; none without icon
    std::vector<TrayMenuItem> last_menu() const;

    // The icon's events, as the desktop would fire them. Each does nothing without a handler.
    void double_click();
    void right_click();
    // The host starts or ends: the icon enters or leaves it (only when it was added and not removed).
    void host_restarts(bool present);
    void choose(std::uint32_t id);

    // No host, notifications present, no icon, no handlers, no calls.
    void reset();

    void set_events(TrayIconEvents events) override;
    bool add(const std::string& tooltip) override;
    bool remove() override;
    bool embedded() override;
    void set_tooltip(const std::string& text) override;
    void show_menu(const std::vector<TrayMenuItem>& items) override;
    bool show_balloon(const std::string& title, const std::string& text) override;

private:
    TrayIconEvents events() const;

    mutable std::mutex m_mutex;
    std::vector<TrayRecord> m_calls;
    TrayIconEvents m_events;
    bool m_host = false;
    bool m_notifications = true;
    bool m_added = false;
    bool m_embedded = false;
    std::string m_tooltip;
    std::vector<TrayMenuItem> m_menu;
};

// Installs the fake as the current tray icon.
void install_fake_tray_icon(FakeTrayIcon& icon);
// The installed fake; using it before install_fake_tray_icon is a programming error.
FakeTrayIcon& fake_tray_icon();

} // namespace kd::platform
