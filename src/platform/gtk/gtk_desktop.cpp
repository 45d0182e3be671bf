#include "platform/gtk/gtk_desktop.h"

#include "platform/gtk/gtk_tray_icon.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/x11_tray.h"

#include "common/text_keys.h"
#include "common/version.h"
#include "platform/platform.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <utility>
#include <memory>

namespace kd::platform {

namespace {

constexpr std::uint32_t status_access_denied = 5;
constexpr std::uint32_t status_invalid_data = 13;
constexpr std::uint32_t status_write_fault = 29;

constexpr const char* entry_group = "Desktop Entry";

Error window_error(std::string message)
{
    return Error{keys::disk, std::move(message)};
}

Error no_window()
{
    return window_error("The main window does not exist");
}

// The session starts the entry, read as GLib reads autostart entries: an application entry whose program
// (and TryExec) exists, not hidden (deleted), not switched off, and shown in the current desktop.
bool autostart_entry_active(GKeyFile* file)
{
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
    if (!info)
        return false;
    bool active = !g_desktop_app_info_get_is_hidden(info) && g_desktop_app_info_get_show_in(info, nullptr);
    if (active && g_desktop_app_info_has_key(info, "X-GNOME-Autostart-enabled"))
        active = g_desktop_app_info_get_boolean(info, "X-GNOME-Autostart-enabled");
    g_object_unref(info);
    return active;
}

// Takes ownership of a GError and gives its message.
std::string take_message(GError* error, const char* fallback)
{
    std::string message = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return message;
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

gboolean run_task(gpointer data)
{
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        // Nothing may cross the main loop's C callback; a task that wants to report does so itself.
    }
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

int scale_of(GtkWindow* window)
{
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return scale > 0 ? scale : 1;
}

std::int32_t to_logical(std::int32_t physical, int scale)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(physical) / scale));
}

// The window's frame in physical pixels; before the window is mapped, where and how large it will be.
Rect frame_of(GtkWindow* window)
{
    const int scale = scale_of(window);
    GdkRectangle frame{};
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (GTK_IS_OFFSCREEN_WINDOW(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
        gtk_window_get_position(window, &frame.x, &frame.y);
        frame.width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
        frame.height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    } else if (native && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(native, &frame);
    } else {
        gtk_window_get_position(window, &frame.x, &frame.y);
        gtk_window_get_size(window, &frame.width, &frame.height);
    }
    return Rect{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

// The font resolution the desktop set (Xft.dpi, or its settings daemon's), as a factor of 96 dots per
// inch; 1 when none is set. GDK has already divided out its own whole-number window scale.
double font_scale(GdkMonitor* monitor)
{
    GdkDisplay* display = gdk_monitor_get_display(monitor);
    GtkSettings* settings = display ? gtk_settings_get_for_screen(gdk_display_get_default_screen(display)) : nullptr;
    gint dpi = -1; // 1024 × dots per inch
    if (settings)
        g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    return dpi > 0 ? dpi / 1024.0 / 96.0 : 1.0;
}

Monitor monitor_of(GdkMonitor* monitor)
{
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale <= 0)
        scale = 1;
    // The display scale is GDK's whole-number scale times the fraction a 150 % desktop sets by its
    // resolution alone.
    return Monitor{.work_area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                   .scale = scale * font_scale(monitor)};
}

// Runs a file chooser on the main thread and waits for its answer on the calling thread. The chooser
// is modal over the main window; while the one in *open exists, a second one is not built: that one is
// brought forward and this call answers none.
std::optional<Path> run_chooser(Desktop& desktop, GtkWindow* const& owner, GtkWidget*& open,
                                std::function<GtkWidget*()> build)
{
    auto answer = std::make_shared<std::promise<std::optional<Path>>>();
    auto result = answer->get_future();
    bool handed = desktop.dispatch([answer, &owner, &open, build = std::move(build)] {
        if (open) {
            gtk_window_present(GTK_WINDOW(open));
            answer->set_value(std::nullopt);
            return;
        }
        GtkWidget* dialog = build();
        if (!dialog) {
            answer->set_value(std::nullopt);
            return;
        }
        if (owner)
            gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        open = dialog;
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&open));
        auto* slot = new std::shared_ptr<std::promise<std::optional<Path>>>(answer);
        g_signal_connect_data(dialog, "response",
            G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                auto* promise = static_cast<std::shared_ptr<std::promise<std::optional<Path>>>*>(data);
                std::optional<Path> chosen;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                    if (name)
                        chosen = Path(name.get());
                }
                try {
                    (*promise)->set_value(std::move(chosen));
                } catch (...) {
                    // Answered already (a second response).
                }
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            slot, +[](gpointer data, GClosure*) {
                auto* promise = static_cast<std::shared_ptr<std::promise<std::optional<Path>>>*>(data);
                try {
                    (*promise)->set_value(std::nullopt); // destroyed without an answer
                } catch (...) {
                }
                delete promise;
            },
            GConnectFlags(0));
        gtk_widget_show(dialog);
    });
    if (!handed)
        return std::nullopt;
    return result.get();
}

GtkWidget* new_chooser(GtkFileChooserAction action, const DialogTexts& texts)
{
    return gtk_file_chooser_dialog_new(texts.title.empty() ? nullptr : texts.title.c_str(), nullptr, action,
        texts.cancel.c_str(), GTK_RESPONSE_CANCEL, texts.accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
}

// The save dialog's answer to a name that exists: the command would refuse to replace it, so the
// dialog says so and stays open for another name.
GtkFileChooserConfirmation refuse_existing(GtkFileChooser* chooser, gpointer data)
{
    try {
        GtkWidget* note = gtk_message_dialog_new(GTK_WINDOW(chooser), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", static_cast<const std::string*>(data)->c_str());
        g_signal_connect(note, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(note);
    } catch (...) {
    }
    return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
}

// Runs task from the main loop, later.
void dispatch_on_loop(std::function<void()> task)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
}

// A page paints its first frame at a new size, or in a window just mapped, a moment after the window
// changed: until then the player would see the bare background, a frame of the page as it was before
// it was hidden, or the old layout cropped to the new size. So the window is kept from showing such a
// frame until the page has drawn two frames, or for the time limit when it draws none.
constexpr guint paint_limit_ms = 1500;

// Runs done once, on the main thread, after the view's page has drawn two frames (at the size given,
// when one is) or after the limit.
void after_page_frames(WebKitWebView* view, std::optional<std::pair<int, int>> size, std::function<void()> done)
{
    struct Pending {
        std::function<void()> done;
        guint timer = 0;
        void finish()
        {
            if (!done)
                return;
            if (timer)
                g_source_remove(std::exchange(timer, 0));
            std::exchange(done, nullptr)();
        }
    };
    using Held = std::shared_ptr<Pending>;
    auto pending = std::make_shared<Pending>(Pending{std::move(done)});
    // The script is sent from the loop, after the answer of the command that changed the window: the
    // page applies that answer (a layout's mode, say) before the script's frames are counted.
    pending->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, paint_limit_ms,
        +[](gpointer data) -> gboolean {
            auto& held = *static_cast<Held*>(data);
            held->timer = 0;
            held->finish();
            return G_SOURCE_REMOVE;
        },
        new Held(pending), +[](gpointer data) { delete static_cast<Held*>(data); });
    std::string script = std::string("const frame = () => new Promise(r => requestAnimationFrame(r));")
                               + (size ? "while (innerWidth !== " + std::to_string(size->first) + " || innerHeight !== "
                                             + std::to_string(size->second) + ") await frame();"
                                       : "")
                               + "await frame(); await frame(); return true;";
    g_object_ref(view);
    dispatch_on_loop([view, script = std::move(script), pending] {
        webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Held> held(static_cast<Held*>(data));
                if (JSCValue* value
                    = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                    g_object_unref(value);
                (*held)->finish();
            },
            new Held(pending));
        g_object_unref(view);
    });
}

} // namespace

void show_when_painted(GtkWindow* window, WebKitWebView* view)
{
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_move(window, -(width + 4096), -(height + 4096));
    gtk_widget_show(GTK_WIDGET(window));
    g_object_ref(window);
    after_page_frames(view, std::nullopt, [window, x, y] {
        gtk_window_move(window, x, y);
        g_object_unref(window);
    });
}

void resize_when_painted(GtkWindow* window, WebKitWebView* view, int width, int height)
{
    int now_width = 0;
    int now_height = 0;
    gtk_window_get_size(window, &now_width, &now_height);
    if (gtk_widget_get_mapped(GTK_WIDGET(window)) && (now_width != width || now_height != height)) {
        // The window shows its own background (the page's colour) until the page has drawn at the new size.
        gtk_widget_set_opacity(GTK_WIDGET(view), 0);
        g_object_ref(view);
        after_page_frames(view, std::pair{width, height}, [view] {
            gtk_widget_set_opacity(GTK_WIDGET(view), 1);
            g_object_unref(view);
        });
    }
    gtk_window_resize(window, width, height);
}

GtkDesktop::GtkDesktop() = default;

GtkDesktop::~GtkDesktop()
{
    for (GtkWidget** open : {&m_folder_dialog, &m_save_dialog})
        if (*open)
            g_object_remove_weak_pointer(G_OBJECT(*open), reinterpret_cast<gpointer*>(open));
    set_main_window(nullptr);
}

void GtkDesktop::set_main_window(GtkWindow* window)
{
    if (window == m_window)
        return;
    if (window) {
        g_object_ref(window);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            return static_cast<GtkDesktop*>(data)->refuse_close() ? TRUE : FALSE;
        }), this);
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_object_unref(m_window);
    }
    m_window = window;
}

bool GtkDesktop::refuse_close()
{
    if (!m_close_handler)
        return false;
    try {
        return !m_close_handler();
    } catch (...) {
        return false; // a rule that fails refuses nothing
    }
}

void GtkDesktop::set_exit_handler(std::function<void(int)> handler)
{
    m_exit_handler = std::move(handler);
}

bool GtkDesktop::dispatch(std::function<void()> task)
{
    dispatch_on_loop(std::move(task));
    return true;
}

Status GtkDesktop::start_drag()
{
    if (!m_window)
        return no_window();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return window_error("No pointer device for the drag");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

Status GtkDesktop::request_close()
{
    if (!m_window)
        return no_window();
    // A window that was never shown has no native window, and GTK drops the close of such a window.
    gtk_widget_realize(GTK_WIDGET(m_window));
    gtk_window_close(m_window); // emits delete-event, like the window manager's close
    return {};
}

Status GtkDesktop::minimize()
{
    if (!m_window)
        return no_window();
    gtk_window_iconify(m_window);
    return {};
}

Status GtkDesktop::unminimize()
{
    if (!m_window)
        return no_window();
    gtk_window_deiconify(m_window);
    return {};
}

Status GtkDesktop::show()
{
    if (!m_window)
        return no_window();
    WebKitWebView* view = web_view_of(m_window);
    if (!view || gtk_widget_get_mapped(GTK_WIDGET(m_window)) || GTK_IS_OFFSCREEN_WINDOW(m_window)) {
        gtk_widget_show(GTK_WIDGET(m_window));
        return {};
    }
    show_when_painted(m_window, view);
    return {};
}

Status GtkDesktop::hide()
{
    if (!m_window)
        return no_window();
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

Status GtkDesktop::focus()
{
    if (!m_window)
        return no_window();
    gtk_window_present(m_window);
    return {};
}

Result<bool> GtkDesktop::visible()
{
    if (!m_window)
        return no_window();
    return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
}

Result<bool> GtkDesktop::minimized()
{
    if (!m_window)
        return no_window();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<Point> GtkDesktop::outer_position()
{
    if (!m_window)
        return no_window();
    const Rect frame = frame_of(m_window);
    return Point{frame.x, frame.y};
}

Result<Size> GtkDesktop::outer_size()
{
    if (!m_window)
        return no_window();
    const Rect frame = frame_of(m_window);
    return Size{frame.width, frame.height};
}

Status GtkDesktop::set_size(Size size)
{
    if (!m_window)
        return no_window();
    const int scale = scale_of(m_window);
    const int width = std::max(1, to_logical(size.width, scale));
    const int height = std::max(1, to_logical(size.height, scale));
    // A window that is not resizable takes its size from its size request, a pinned one from its hints,
    // and an offscreen window (self-test) never shrinks below its default size, so set them all.
    if (window_size_pinned(m_window))
        pin_window_size(m_window, width, height);
    else
        gtk_widget_set_size_request(GTK_WIDGET(m_window), width, height);
    gtk_window_set_default_size(m_window, width, height);
    if (WebKitWebView* view = web_view_of(m_window); view && !GTK_IS_OFFSCREEN_WINDOW(m_window))
        resize_when_painted(m_window, view, width, height);
    else
        gtk_window_resize(m_window, width, height);
    // An offscreen window has no window manager to wait for: it takes its new size now, so that what
    // is read back next is the size it holds.
    if (GTK_IS_OFFSCREEN_WINDOW(m_window))
        gtk_container_check_resize(GTK_CONTAINER(m_window));
    return {};
}

Status GtkDesktop::set_position(Point position)
{
    if (!m_window)
        return no_window();
    const int scale = scale_of(m_window);
    gtk_window_move(m_window, to_logical(position.x, scale), to_logical(position.y, scale));
    return {};
}

Result<std::uintptr_t> GtkDesktop::native_window()
{
    if (!m_window)
        return no_window();
    return reinterpret_cast<std::uintptr_t>(m_window);
}

Result<std::optional<Monitor>> GtkDesktop::current_monitor()
{
    if (!m_window)
        return no_window();
    // A window that was never shown has no native window yet; realizing it does not show it.
    gtk_widget_realize(GTK_WIDGET(m_window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    if (!native || !display)
        return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
    if (!monitor)
        return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(monitor)};
}

Result<std::optional<Monitor>> GtkDesktop::primary_monitor()
{
    GdkDisplay* display = m_window ? gtk_widget_get_display(GTK_WIDGET(m_window)) : gdk_display_get_default();
    if (!display)
        return window_error("No display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(monitor)};
}

std::optional<Path> GtkDesktop::pick_folder(const FolderDialog& spec)
{
    return run_chooser(*this, m_window, m_folder_dialog,
                       [spec] { return new_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, spec.texts); });
}

std::optional<Path> GtkDesktop::save_file(const SaveDialog& spec)
{
    return run_chooser(*this, m_window, m_save_dialog, [spec] {
        GtkWidget* dialog = new_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, spec.texts);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, spec.filter_name.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + spec.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
        // The confirmation hook is GTK's one place that sees an existing name before the answer.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        g_signal_connect_data(chooser, "confirm-overwrite", G_CALLBACK(refuse_existing), new std::string(spec.exists),
            +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
        gtk_file_chooser_set_current_name(chooser, spec.proposed_name.c_str());
        return dialog;
    });
}

Status GtkDesktop::open_url(const std::string& url)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return window_error(take_message(error, "No handler for the address"));
    return {};
}

Status GtkDesktop::open_folder(const Path& folder)
{
    GFile* file = g_file_new_for_path(folder.c_str());
    GText uri(g_file_get_uri(file));
    g_object_unref(file);
    if (!uri)
        return window_error("The folder has no address");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error))
        return window_error(take_message(error, "No handler for folders"));
    return {};
}

std::string GtkDesktop::autostart_command(const Path& program)
{
    return desktop_exec_line(program);
}

Status GtkDesktop::check_autostart_program(const Path& program)
{
    const std::string& text = program.native();
    // Key files hold UTF-8 text only: GLib would not read the entry back.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return window_error("Path not valid UTF-8");
    // Written as "%%", but GLib looks the program up before it expands field codes, finds no file named
    // with "%%" and drops the entry.
    if (text.find('%') != std::string::npos)
        return window_error("Percent sign in path");
    // systemd's autostart generator unquotes the line with rules of its own and misreads an escaped
    // backslash.
    if (text.find('\\') != std::string::npos)
        return window_error("Backslash in path");
    return {};
}

std::uint32_t GtkDesktop::read_autostart(std::string& command)
{
    auto path = autostart_entry_path();
    if (!path)
        return status_not_found;
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, &error)) {
        const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        g_error_free(error);
        return missing ? status_not_found : status_invalid_data;
    }
    if (!autostart_entry_active(file.get()))
        return status_not_found;
    GText exec(g_key_file_get_string(file.get(), entry_group, "Exec", nullptr));
    if (!exec)
        return status_invalid_data;
    command = exec.get();
    return status_ok;
}

std::uint32_t GtkDesktop::write_autostart(const std::string& command)
{
    auto path = autostart_entry_path();
    if (!path)
        return status_not_found;
    if (g_mkdir_with_parents(path->parent_path().c_str(), 0700) != 0)
        return status_access_denied;
    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), entry_group, "Type", "Application");
    g_key_file_set_string(file.get(), entry_group, "Name", std::string(product_name).c_str());
    g_key_file_set_string(file.get(), entry_group, "Exec", command.c_str());
    g_key_file_set_boolean(file.get(), entry_group, "Terminal", FALSE);
    gsize length = 0;
    GText text(g_key_file_to_data(file.get(), &length, nullptr));
    // Written to a temporary file, flushed and renamed into place.
    GError* error = nullptr;
    if (!text || !g_file_set_contents(path->c_str(), text.get(), static_cast<gssize>(length), &error)) {
        const bool denied = error && (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES)
                                      || g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_PERM));
        if (error)
            g_error_free(error);
        return denied ? status_access_denied : status_write_fault;
    }
    return status_ok;
}

std::uint32_t GtkDesktop::remove_autostart()
{
    auto path = autostart_entry_path();
    if (!path)
        return status_not_found;
    if (g_unlink(path->c_str()) != 0)
        return errno == ENOENT ? status_not_found : status_access_denied;
    return status_ok;
}

Status GtkDesktop::run_page_script(const std::string& script)
{
    WebKitWebView* view = web_view_of(m_window);
    if (!view)
        return window_error("The main window has no page");
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

Status GtkDesktop::set_close_handler(std::function<bool()> allow_close)
{
    if (!m_window)
        return no_window();
    m_close_handler = std::move(allow_close);
    return {};
}

bool GtkDesktop::tray_host_present()
{
    GdkDisplay* display = m_window ? gtk_widget_get_display(GTK_WIDGET(m_window)) : gdk_display_get_default();
    if (display && x11_tray_selection_owned(display))
        return true;
    // A StatusNotifier host. Only an existing session bus is asked: connecting without one would start a
    // bus daemon of its own.
    return session_name_has_owner("org.kde.StatusNotifierWatcher");
}

void GtkDesktop::exit_application(int code)
{
    dispatch([this, code] {
        if (m_exit_handler) {
            m_exit_handler(code);
        } else if (GApplication* application = g_application_get_default()) {
            g_application_quit(application);
        } else if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
}

std::optional<Path> autostart_entry_path()
{
    auto& os = current();
    Path config;
    if (auto home = os.env("XDG_CONFIG_HOME"); home && !home->empty() && home->front() == '/')
        config = *home;
    else if (auto user = os.env("HOME"); user && !user->empty())
        config = Path(*user) / ".config";
    else
        return std::nullopt;
    return config / "autostart" / (std::string(app_identifier) + ".desktop");
}

std::string desktop_exec_line(const Path& program)
{
    std::string line = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            line += '\\';
        if (c == '%')
            line += '%';
        line += c;
    }
    line += "\" --tray";
    return line;
}

} // namespace kd::platform
