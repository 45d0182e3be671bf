#pragma once

#include "common/result.h"
#include "platform/desktop.h"
#include "platform/windows/windows_desktop.h"
#include "platform/windows/windows_web_view.h"

#include <cstdint>
#include <memory>
#include <string>

struct HWND__; // the system's window handle type, without its headers

// The launcher's one window on Windows: a top-level popup without system frame or caption (the page draws
// its own), with a taskbar button, the program's icon and the page's background, that cannot be resized or
// maximized. It is the desktop's main window: WM_CLOSE closes it only when the desktop's close rule allows,
// and its destruction ends the message loop with code 0. Main thread only.
namespace kd::platform {

struct WindowsWindowSpec {
    std::string title;
    std::int32_t width = 0; // the client area in logical pixels (96 dots per inch)
    std::int32_t height = 0;
    std::uint8_t background[4] = {0, 0, 0, 0xff}; // red, green, blue, alpha (the system paints it opaque)
    // Shown at once, without taking the focus, instead of waiting for the page's first layout: a view that
    // is not on the desktop gets no animation frames (self-test).
    bool shown_at_creation = false;
};

class WindowsMainWindow {
public:
    // Creates the window hidden (unless shown_at_creation), centred on the primary monitor's work area at
    // that monitor's scale, and makes it the desktop's main window.
    static Result<std::unique_ptr<WindowsMainWindow>> create(WindowsDesktop& desktop, const WindowsWindowSpec& spec);
    ~WindowsMainWindow();
    WindowsMainWindow(const WindowsMainWindow&) = delete;
    WindowsMainWindow& operator=(const WindowsMainWindow&) = delete;

    // None once the window is destroyed.
    HWND__* handle() const { return m_window; }

    // The page's view in the client area: fitted on every size and scale change, released before the window
    // goes.
    void attach_view(std::unique_ptr<WindowsWebView> view);
    // Runs a script in the page; fails while there is no view.
    Status run_script(const std::string& script);

    // The window procedure's work, for the procedure itself.
    std::intptr_t on_message(HWND__* window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

private:
    WindowsMainWindow(WindowsDesktop& desktop) : m_desktop(desktop) { }

    WindowsDesktop& m_desktop;
    HWND__* m_window = nullptr;
    void* m_brush = nullptr; // the class's background brush while this window uses it
    std::unique_ptr<WindowsWebView> m_view;
};

// A logical size in physical pixels at a scale's dots per inch (rounded to the nearest pixel).
Size physical_size(std::int32_t width, std::int32_t height, std::uint32_t dpi);

// Runs the calling thread's message loop until its quit message; answers the quit message's exit code.
int run_message_loop();

// The current user's local application data folder (where the web view keeps the page's data).
Result<Path> local_app_data_folder();

} // namespace kd::platform
