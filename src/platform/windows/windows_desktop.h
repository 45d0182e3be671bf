#pragma once

#include "platform/desktop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HWND__; // the system's window handle type, without its headers

// The desktop on Windows: the Win32 window of the shell, monitors with their per-monitor DPI, the common
// item dialogs, the shell's default handlers and the current user's Run value. Construct and use it on the
// thread that runs the window's message loop (the main thread); only dispatch(), exit_application(),
// pick_folder() and save_file() may be called from other threads.
namespace kd::platform {

// The autostart Run value: below HKEY_CURRENT_USER.
inline constexpr std::u16string_view autostart_run_key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::u16string_view autostart_value_name = u"Kestrova Drulk Launcher";

class WindowsDesktop final : public Desktop {
public:
    WindowsDesktop();
    ~WindowsDesktop() override;
    WindowsDesktop(const WindowsDesktop&) = delete;
    WindowsDesktop& operator=(const WindowsDesktop&) = delete;

    // The main window that the window operations act on and the dialogs are owned by; nullptr forgets it.
    // The window's procedure asks close_allowed() on WM_CLOSE and closes only when it answers true.
    void set_main_window(HWND__* window);
    bool close_allowed();
    // What run_page_script() hands the script to (the web view host); without one it fails.
    void set_page_runner(std::function<Status(const std::string&)> runner);
    // What exit_application() does on the main thread; without one it posts the thread's quit message.
    void set_exit_handler(std::function<void(int)> handler);

    bool dispatch(std::function<void()> task) override;
    Status start_drag() override;
    Status request_close() override;
    Status minimize() override;
    Status unminimize() override;
    Status show() override;
    Status hide() override;
    Status focus() override;
    Result<bool> visible() override;
    Result<bool> minimized() override;
    Result<Point> outer_position() override;
    Result<Size> outer_size() override;
    Status set_size(Size size) override;
    Status set_position(Point position) override;
    Result<std::uintptr_t> native_window() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    std::optional<Path> pick_folder(const FolderDialog& dialog) override;
    std::optional<Path> save_file(const SaveDialog& dialog) override;
    Status open_url(const std::string& url) override;
    Status open_folder(const Path& folder) override;
    std::string autostart_command(const Path& program) override;
    std::uint32_t read_autostart(std::string& command) override;
    std::uint32_t write_autostart(const std::string& command) override;
    std::uint32_t remove_autostart() override;
    Status run_page_script(const std::string& script) override;
    Status set_close_handler(std::function<bool()> allow_close) override;
    bool tray_host_present() override;
    void exit_application(int code) override;

private:
    HWND__* m_window = nullptr;
    HWND__* m_dispatch = nullptr; // message-only window of the main thread that runs dispatched tasks
    std::uint32_t m_main_thread = 0;
    std::function<bool()> m_close_handler;
    std::function<Status(const std::string&)> m_page_runner;
    std::function<void(int)> m_exit_handler;
};

// Every monitor of the desktop, in the system's order, with its work area and display scale.
Result<std::vector<Monitor>> all_monitors();

} // namespace kd::platform
