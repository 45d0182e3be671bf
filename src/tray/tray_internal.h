#pragma once

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The tray's pieces behind tray.h, for the tray's own files and its tests.
namespace kd::tray {

// The main window's native handle, stored once by the setup; 0 while there is none.
std::atomic<std::uintptr_t>& main_window();

// The system error recorded when the icon is not in a notification area (Windows numbering, like the
// desktop's statuses: "element not found").
inline constexpr std::uint32_t error_no_notification_area = 1168;

// The setup with the tray thread's start given: start_thread runs once with the thread's body.
Status setup_tray(std::function<bool()> close_request_handler,
                  const std::function<void(std::function<void()>)>& start_thread);

// Puts the icon into the notification area; whether it is there now (tray_available).
bool tray_add_icon();
// Takes the icon away; whether an icon that was in the notification area was taken away.
bool tray_remove_icon();
// Shows the menu at the icon.
void tray_show_menu();
// Calls the page's tray hook with one action word.
void notify_ui(std::string_view action);

// The icon's events (main thread).
void on_icon_activated();
void on_icon_embedded(bool embedded);

// The tasks that the tray thread hands to the main thread.
void retry_tray_icon();
void hide_for_game();
void restore_after_game();

// What the tray thread remembers between ticks.
struct TrayTickMemory {
    std::string word;              // the state word of the last tooltip sent
    std::uint32_t percent = 101;   // no real percentage equals the first values
    std::uint32_t language = 3;
    std::uint32_t retries = 0;     // icon retries counted; never reset
};

// How long the tray thread sleeps before its next tick: longer while the window is hidden.
std::chrono::milliseconds tray_tick_interval();
// One tick of the tray thread after its sleep: the icon retry, the tooltip, the balloon and the game's
// start and end. Takes the flow state lock once; throws LockPoisoned when it is poisoned.
void tray_tick(TrayTickMemory& memory);
// The tray thread's body: ticks until Exit was chosen.
void tray_thread();

} // namespace kd::tray
