#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The desktop and window primitives the launcher's commands need: the main thread, the one main
// window, its monitors, the native dialogs, the system's default handlers, the autostart entry and the
// notification area. Like Platform, only primitives: what a command does with them stays in the shell.
//
// Implementations: platform/gtk (real, Linux), platform/fake (tests: records every call, fails any on
// demand), platform/windows (later). Installed once at start-up, before any thread starts.
//
// Threads: dispatch() and exit_application() may be called from any thread. pick_folder() and
// save_file() block the calling thread and must not be called on the main thread (they run the dialog
// there and wait for it). Every other member is called on the main thread.
//
// Failures: a window or system operation that fails answers an Error whose detail is the system's own
// message (key `disk`); commands that pass such a failure on reject with that message.
namespace kd::platform {

using Path = std::filesystem::path;

// Physical pixels (device pixels, not scaled).
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Monitor {
    Rect work_area;     // the monitor's area without panels and docks, physical pixels
    double scale = 1.0; // display scale: 1.0 at 96 dots per inch
};

// The words of a native dialog, in the interface's language.
struct DialogTexts {
    std::string title;
    std::string cancel; // the buttons
    std::string accept;
};

// The folder picker.
struct FolderDialog {
    DialogTexts texts;
};

// The save-file dialog's single filter and proposed name. It never offers to replace a file: a name
// that exists is refused with the message `exists`, and the dialog stays open for another name.
struct SaveDialog {
    std::string filter_name; // "Text"
    std::string extension;   // "txt": the filter shows files ending in "." + extension
    std::string proposed_name;
    DialogTexts texts;
    std::string exists;
};

// Statuses of the autostart entry, in Windows numbering like the value store.
inline constexpr std::uint32_t status_ok = 0;
inline constexpr std::uint32_t status_not_found = 2;

class Desktop {
public:
    virtual ~Desktop() = default;

    // Runs task on the main thread, later (never inside this call). False, and the task is dropped
    // unrun, when it cannot be handed over (no main loop).
    virtual bool dispatch(std::function<void()> task) = 0;

    // The main window. Each fails when there is no main window yet.
    virtual Status start_drag() = 0;      // moves the window with the pointer while the button is held
    virtual Status request_close() = 0;   // as if the user closed it: the window's close rule decides
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status focus() = 0;
    virtual Result<bool> visible() = 0;
    virtual Result<bool> minimized() = 0;
    virtual Result<Point> outer_position() = 0; // the frame's top-left corner
    virtual Result<Size> outer_size() = 0;      // the frame's size
    virtual Status set_size(Size size) = 0;     // the window's size; it has no decorations
    virtual Status set_position(Point position) = 0;
    // A number that identifies the native window for the tray (a window handle on Windows).
    virtual Result<std::uintptr_t> native_window() = 0;

    // The monitor that holds the main window, and the primary monitor; none when there is no such monitor.
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;

    // Native dialogs, modal over the main window, without start folder; one of each kind at a time (a
    // second call while one is open brings that one forward and answers none). Blocking; never on the
    // main thread. None when cancelled (or when the dialog cannot be shown).
    virtual std::optional<Path> pick_folder(const FolderDialog& dialog) = 0;
    virtual std::optional<Path> save_file(const SaveDialog& dialog) = 0;

    // The system's default handler for an absolute URL, or for a folder. The URL or path is handed over
    // as one argument, never through a command line.
    virtual Status open_url(const std::string& url) = 0;
    virtual Status open_folder(const Path& folder) = 0;

    // The current user's autostart entry of the launcher (a Run value on Windows, an XDG autostart file
    // on Linux). Its data is the command text that starts the program; status_ok, status_not_found or
    // another failure status. Reading answers status_not_found for an entry the desktop would not start.
    virtual std::string autostart_command(const Path& program) = 0; // the data that starts program with --tray
    // Fails with a short sentence when the desktop could not start program from its entry (a path the
    // entry's format cannot carry). A Run value carries any path.
    virtual Status check_autostart_program(const Path& program)
    {
        (void)program;
        return {};
    }
    virtual std::uint32_t read_autostart(std::string& command) = 0;
    virtual std::uint32_t write_autostart(const std::string& command) = 0;
    virtual std::uint32_t remove_autostart() = 0;

    // Runs a script in the main window's page (the tray's page hook). Fails without a page.
    virtual Status run_page_script(const std::string& script) = 0;

    // The main window's close request: allow_close runs on the main thread for each request (the user's
    // close or request_close()) and answers whether the window may close. Fails without a main window.
    virtual Status set_close_handler(std::function<bool()> allow_close) = 0;

    // A notification area exists that could hold the tray icon.
    virtual bool tray_host_present() = 0;

    // Asks the application to end with the exit code, without a close request.
    virtual void exit_application(int code) = 0;
};

// The installed implementation. Installing is done once, before any thread starts.
Desktop& desktop();
void install_desktop(Desktop* desktop);

} // namespace kd::platform
