// The tray icon in Wine's notification area (the taskbar window of Wine's desktop process).
#include "platform/windows/windows_tray_icon.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::platform {
namespace {

struct Seen {
    int activate = 0;
    int menu = 0;
    std::vector<bool> embedded;
};

TrayIconEvents recording(Seen& seen)
{
    return TrayIconEvents{
        .activate = [&seen] { ++seen.activate; },
        .menu = [&seen] { ++seen.menu; },
        .embedded = [&seen](bool in) { seen.embedded.push_back(in); },
        .chosen = [](std::uint32_t) { },
    };
}

TEST(WindowsTrayIcon, EntersTheNotificationAreaOnceAndLeavesIt)
{
    ASSERT_NE(::FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "no taskbar in this prefix";
    WindowsTrayIcon icon;
    Seen seen;
    icon.set_events(recording(seen));
    EXPECT_FALSE(icon.embedded());
    EXPECT_FALSE(icon.show_balloon("Kestrova Drulk", "not yet")); // no icon, no balloon
    ASSERT_TRUE(icon.add("Kestrova Drulk"));
    EXPECT_TRUE(icon.embedded());
    EXPECT_TRUE(icon.add("Kestrova Drulk \xE2\x80\x94 ready")); // a second add keeps the one icon
    icon.set_tooltip("Kestrova Drulk");
    EXPECT_TRUE(icon.show_balloon("Kestrova Drulk", "The launcher was updated"));
    EXPECT_TRUE(icon.remove());
    EXPECT_FALSE(icon.embedded());
    EXPECT_FALSE(icon.remove());
}

TEST(WindowsTrayIcon, MouseEventsOfTheIconReachTheirHandlers)
{
    WindowsTrayIcon icon;
    Seen seen;
    icon.set_events(recording(seen));
    ASSERT_TRUE(icon.add("Kestrova Drulk"));
    struct Case {
        WPARAM id;
        LPARAM event;
        int activate;
        int menu;
    };
    // Double click and a click on the balloon restore; a right click asks for the menu; a single click, or
    // another icon's id, does nothing.
    const std::vector<Case> cases = {
        {1, WM_LBUTTONDBLCLK, 1, 0}, {1, WM_USER + 5, 2, 0}, {1, WM_RBUTTONUP, 2, 1},
        {1, WM_LBUTTONUP, 2, 1}, {2, WM_LBUTTONDBLCLK, 2, 1},
    };
    for (const Case& c : cases) {
        ::SendMessageW(icon.window(), tray_callback_message, c.id, c.event);
        EXPECT_EQ(seen.activate, c.activate) << c.event;
        EXPECT_EQ(seen.menu, c.menu) << c.event;
    }
    icon.remove();
}

TEST(WindowsTrayIcon, ANewTaskbarGetsTheIconAgain)
{
    WindowsTrayIcon icon;
    Seen seen;
    icon.set_events(recording(seen));
    const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_TRUE(icon.add("Kestrova Drulk"));
    ::SendMessageW(icon.window(), taskbar_created, 0, 0);
    EXPECT_TRUE(icon.embedded());
    EXPECT_TRUE(seen.embedded.empty()); // it was in an area before and is in one again
    EXPECT_TRUE(icon.remove());
    // An icon taken away stays away.
    ::SendMessageW(icon.window(), taskbar_created, 0, 0);
    EXPECT_FALSE(icon.embedded());
}

TEST(WindowsTrayIcon, TheMenuHoldsEveryLine)
{
    const std::vector<TrayMenuItem> items = {
        {.id = 0, .text = "Kestrova Drulk", .enabled = false},
        {.separator = true},
        {.id = 1, .text = "Open", .is_default = true},
        {.id = 2, .text = "Play", .enabled = false},
        {.id = 3, .text = "Check"},
        {.id = 4, .text = "Settings"},
        {.separator = true},
        {.id = 5, .text = "Exit"},
    };
    EXPECT_EQ(tray_menu_item_count(items), 8);
    EXPECT_EQ(tray_menu_item_count({}), 0);
}

} // namespace
} // namespace kd::platform
