#pragma once

#include "platform/desktop.h"

#include <functional>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

// The desktop on Linux: GTK 3 for the window, monitors and dialogs, GIO for the default handlers, an
// XDG autostart entry. Construct and use it on the GTK main thread (gtk_init done); only dispatch(),
// pick_folder() and save_file() may be called from other threads.
namespace kd::platform {

class GtkDesktop final : public Desktop {
public:
    GtkDesktop();
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    // The main window that the window operations act on; the desktop holds a reference to it until it
    // is replaced or the desktop ends. nullptr forgets it. Each close request of the window (the user's
    // or request_close()) asks the handler of set_close_handler(); without one the window closes.
    // run_page_script() runs in the window's page when it was built by build_web_window(). Main thread.
    void set_main_window(GtkWindow* window);
    // What exit_application() does (the application's quit with that code); without one it quits the
    // default GApplication, or the innermost gtk_main loop. Main thread.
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
    Status check_autostart_program(const Path& program) override;
    std::uint32_t read_autostart(std::string& command) override;
    std::uint32_t write_autostart(const std::string& command) override;
    std::uint32_t remove_autostart() override;
    Status run_page_script(const std::string& script) override;
    Status set_close_handler(std::function<bool()> allow_close) override;
    bool tray_host_present() override;
    void exit_application(int code) override;

private:
    bool refuse_close();

    GtkWindow* m_window = nullptr;
    std::function<void(int)> m_exit_handler;
    std::function<bool()> m_close_handler;
    GtkWidget* m_folder_dialog = nullptr; // the open chooser of each kind, cleared when it goes
    GtkWidget* m_save_dialog = nullptr;
};

// Shows a window that holds a web view so that it appears only with a frame of its page: mapped beyond
// the screen's edge until the page has drawn two frames (at most 1.5 s), then moved to where it was
// placed. show() does this whenever the main window is not on the screen. Main thread.
void show_when_painted(GtkWindow* window, WebKitWebView* view);

// Resizes a window that holds a web view (logical pixels) so that it shows no frame of the page at its
// old size: while the window is on the screen the view is drawn transparent, over the window's
// background, until the page has drawn two frames at the new size (at most 1.5 s). Main thread.
void resize_when_painted(GtkWindow* window, WebKitWebView* view, int width, int height);

// The autostart entry's path: $XDG_CONFIG_HOME (else $HOME/.config) joined with "autostart" and the
// application identifier + ".desktop"; none without either variable.
std::optional<Path> autostart_entry_path();

// The Exec= text that starts program with "--tray": the path in double quotes with `"`, `` ` ``, `$` and
// `\` escaped by a backslash and `%` doubled, as desktop entries quote arguments.
std::string desktop_exec_line(const Path& program);

} // namespace kd::platform
