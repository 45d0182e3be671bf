#pragma once

#include "platform/desktop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The desktop of the tests: a model of one window, its monitors, dialogs whose answers the test sets,
// handlers and an autostart entry that only record, and a main thread that the test itself is: tasks
// handed to dispatch() wait in a queue until the test pumps it. Every call is recorded, and any call can
// be made to fail. Every member is safe to call from several threads.
namespace kd::platform {

enum class DesktopCall {
    dispatch,
    start_drag,
    request_close,
    minimize,
    unminimize,
    show,
    hide,
    focus,
    visible,
    minimized,
    outer_position,
    outer_size,
    set_size,
    set_position,
    native_window,
    current_monitor,
    primary_monitor,
    pick_folder,
    save_file,
    open_url,
    open_folder,
    check_autostart_program,
    read_autostart,
    write_autostart,
    remove_autostart,
    run_page_script,
    set_close_handler,
    tray_host_present,
    exit_application,
};

// One recorded call and its argument as text (the URL, the path, "1240x748", "10,20", the exit code).
struct DesktopRecord {
    DesktopCall call;
    std::string argument;
};

class FakeDesktop : public Desktop {
public:
    // Every later call of the operation fails: with the message for Status and Result answers, with
    // the status for the autostart entry, with no answer for the dialogs, with false for dispatch.
    void fail(DesktopCall call, std::string message = "injected window failure");
    void fail_status(DesktopCall call, std::uint32_t status);

    std::vector<DesktopRecord> calls() const;
    std::size_t count(DesktopCall call) const;

    // The window model (physical pixels).
    struct Window {
        bool visible = false;
        bool minimized = false;
        Point position{100, 100};
        Size size{1240, 748};
        Size least{0, 0}; // a size the window is held at least at, as a toolkit may hold it
    };
    Window window() const;
    void set_window(Window window);
    void set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary);

    // Dialog answers (default: cancelled). While held, a dialog call blocks until released.
    void set_folder_answer(std::optional<Path> folder);
    void set_save_answer(std::optional<Path> file);
    void hold_dialogs();
    void release_dialogs();
    // Waits until a dialog call is blocked on the hold; false after the timeout.
    bool wait_for_held_dialog(std::chrono::milliseconds timeout);
    SaveDialog last_save_dialog() const;
    FolderDialog last_folder_dialog() const;

    // The autostart entry's data; none when there is no entry.
    // The handler of the last set_close_handler(); empty before.
    std::function<bool()> close_handler() const;
    std::optional<std::string> autostart() const;
    void set_autostart(std::optional<std::string> command);
    void set_tray_host(bool present);

    // Runs the dispatched tasks on the calling thread until done() holds; false after the timeout.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs the tasks dispatched so far; the number run.
    std::size_t pump();

    // Back to a visible-less window, no monitors, no faults, no calls, nothing queued.
    void reset();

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
    Status check_autostart_program(const Path& program) override;
    std::uint32_t read_autostart(std::string& command) override;
    std::uint32_t write_autostart(const std::string& command) override;
    std::uint32_t remove_autostart() override;
    Status run_page_script(const std::string& script) override;
    Status set_close_handler(std::function<bool()> allow_close) override;
    bool tray_host_present() override;
    void exit_application(int code) override;

private:
    // Records the call; the injected failure message when the call is to fail.
    std::optional<std::string> record(DesktopCall call, std::string argument = {});
    Status window_step(DesktopCall call, std::string argument = {});
    std::optional<Path> dialog(DesktopCall call, const std::optional<Path> FakeDesktop::*answer);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DesktopRecord> m_calls;
    std::map<DesktopCall, std::string> m_failures;
    std::map<DesktopCall, std::uint32_t> m_failure_statuses;
    Window m_window;
    std::optional<Monitor> m_current;
    std::optional<Monitor> m_primary;
    std::optional<Path> m_folder_answer;
    std::optional<Path> m_save_answer;
    SaveDialog m_last_save;
    FolderDialog m_last_folder;
    bool m_hold = false;
    std::size_t m_held = 0;
    std::optional<std::string> m_autostart;
    std::function<bool()> m_close_handler;
    bool m_tray_host = false;
    std::deque<std::function<void()>> m_queue;
};

// Installs the fake as the current desktop.
void install_fake_desktop(FakeDesktop& desktop);
// The installed fake; using it before install_fake_desktop is a programming error.
FakeDesktop& fake_desktop();

} // namespace kd::platform
