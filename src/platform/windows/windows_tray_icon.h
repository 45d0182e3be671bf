#pragma once

#include "platform/tray_icon.h"

#include <cstdint>
#include <string>
#include <vector>

struct HWND__; // the system's window handle type, without its headers

// The tray icon on Windows: one icon of the notification area (Shell_NotifyIconW) that sends its mouse
// events to a hidden window of its own, added again whenever the taskbar is created anew (TaskbarCreated,
// as when Explorer restarts), with its menu (TrackPopupMenuEx, the default item in bold) and balloons.
// Construct and use it on the thread that runs the message loop (the main thread).
namespace kd::platform {

// The message the icon's events arrive with: wParam the icon's id, lParam the mouse message (WM_LBUTTONDBLCLK,
// WM_RBUTTONUP, ...) or the balloon's notification.
inline constexpr std::uint32_t tray_callback_message = 0x8472;

class WindowsTrayIcon final : public TrayIcon {
public:
    WindowsTrayIcon();
    ~WindowsTrayIcon() override;
    WindowsTrayIcon(const WindowsTrayIcon&) = delete;
    WindowsTrayIcon& operator=(const WindowsTrayIcon&) = delete;

    void set_events(TrayIconEvents events) override;
    bool add(const std::string& tooltip) override;
    bool remove() override;
    bool embedded() override;
    void set_tooltip(const std::string& text) override;
    void show_menu(const std::vector<TrayMenuItem>& items) override;
    bool show_balloon(const std::string& title, const std::string& text) override;

    // The hidden window that receives the icon's events.
    HWND__* window() const { return m_window; }
    // Handles a message of that window; false for one the icon does not own. For its window procedure.
    bool handle(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

private:
    bool notify(std::uint32_t action, std::uint32_t flags);

    HWND__* m_window = nullptr;
    std::uint32_t m_taskbar_created = 0;
    TrayIconEvents m_events;
    std::string m_tooltip;
    std::string m_balloon_title;
    std::string m_balloon_text;
    bool m_wanted = false; // add() was called and remove() not since
    bool m_added = false;  // the notification area holds the icon
};

// The item count of the native menu built for these items (separators and the title line included).
int tray_menu_item_count(const std::vector<TrayMenuItem>& items);

} // namespace kd::platform
