// Runs under Xvfb inside a D-Bus session (see tests/CMakeLists.txt). The notification area is a real
// XEmbed panel, started and ended by the tests; the pointer is moved by xdotool.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_tray_icon.h"
#include "platform/gtk/x11_tray.h"

#include "common/process_flags.h"
#include "common/shell_link.h"
#include "flow/flow_state.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_tray_icon.h"
#include "tray/tray.h"
#include "tray/tray_internal.h"

#include "support/gtk_loop.h"
#include "support/temp_dir.h"
#include "platform/gtk/gtk_icon.h"
#include "common/version.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Tests the GTK tray icon and desktop against live counterparts: a panel process, a pointer moved
// by another program, and D-Bus services that the test hosts itself. A test sets up the tray
// through the fixture, causes an event, then runs the GTK main loop until a flag or widget shows
// the result, because X and D-Bus news arrives there. Hosted services run on threads of their own,
// so a blocking call from the main thread still gets its answer. The tray flags, the main window
// value and the installed desktop and icon are process-wide, so the fixture resets them before
// each test and puts the fakes back afterwards.
extern char** environ;

namespace kd::platform {
namespace {

using test::iterate_until;

using namespace std::chrono_literals;

// Process-wide preparation, run once before the first test.
class GtkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The indicator writes its pictures under the cache folder, which GLib reads once.
        ::setenv("XDG_CACHE_HOME", (cache.path() / "cache").c_str(), 1);
        // Has to follow the setenv, since starting GTK may already make GLib read and keep the
        // cache folder. A fatal failure here keeps GoogleTest from running the tests.
        ASSERT_TRUE(test::init_gtk_for_tests()) << "no display";
    }

    // A member rather than a local of SetUp(), so that the folder stays in place while the tests
    // run.
    test::TempDir cache;
};

// Registered during static initialization, before the tests start. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto* environment = testing::AddGlobalTestEnvironment(new GtkEnvironment);


// Runs the main loop for a while: long enough for an X round trip, for what must not happen.
void iterate_for(std::chrono::milliseconds duration)
{
    // The condition is never met, so the loop runs for the full duration and the result carries no
    // meaning.
    iterate_until([] { return false; }, duration);
}

// A child process in a process group of its own; ended (the whole group) and reaped on destruction.
class Child {
public:
    explicit Child(std::vector<std::string> arguments)
    {
        // The pointers lead into `arguments`, which is taken by value so that its strings are
        // writable and stay alive until the spawn is done.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // The spawned program finds the end of its arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose number is the child's own pid; stop() relies on that
        // when it signals -m_pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        // Looks the program up on PATH. The call returns an error number on failure and may leave
        // m_pid undefined, hence the explicit -1 that the other methods take as "no child".
        if (posix_spawnp(&m_pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Turns false again once the child has been reaped, because reap() puts m_pid back to -1.
    bool started() const { return m_pid > 0; }

    // Keeps the main loop running until the child has ended; its exit status, or -1 after the timeout.
    int wait(std::chrono::milliseconds timeout = 10s)
    {
        int status = -1;
        // Polls with WNOHANG so that GTK can go on handling the events the child causes. After a
        // timeout m_pid is kept, so the destructor still ends the child.
        if (!iterate_until([&] { return reap(WNOHANG, status); }, timeout))
            return -1;
        // Follows the shell's convention for signals: a child ended by SIGTERM (15) gives 143. If
        // there was no child, status is still -1, which on Linux decodes to 128 + 127 = 255, so a
        // failed start does not look like success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void stop()
    {
        // Makes a second call do nothing, and keeps -m_pid from becoming 1 when there is no child.
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        // Waits without WNOHANG, so this blocks the main loop too until the child has ended; the
        // child must be one that ends on SIGTERM.
        reap(0, status);
    }

private:
    // Collects the child's exit status; true means there is no child left to wait for.
    bool reap(int options, int& status)
    {
        if (m_pid <= 0)
            return true;
        // Returns 0 only with WNOHANG, while the child is still running.
        const pid_t done = ::waitpid(m_pid, &status, options);
        if (done == 0)
            return false;
        // Forget the pid once it is reaped: the system may give the number to another process,
        // which stop() must not signal.
        m_pid = -1;
        return true;
    }

    pid_t m_pid = -1;
};

// An XEmbed notification area: a panel that owns the tray selection once it runs.
class Panel {
public:
    // The program is looked up on PATH; if it cannot be started, wait_until_up() reports that.
    Panel() : m_child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", "24", "--SetDockType", "false"})
    {
    }
    bool wait_until_up()
    {
        // A started process is not enough, as the panel claims the tray selection some time later.
        // Testing started() first avoids sitting out the timeout after a failed spawn.
        return m_child.started() && iterate_until([] { return x11_tray_selection_owned(gdk_display_get_default()); });
    }
    // The process has ended when this returns, but the launcher's icon learns of it only when the
    // main loop runs again.
    void stop() { m_child.stop(); }

private:
    Child m_child;
};

// A service on the session bus under a well-known name, on a thread and a bus connection of its own (the
// launcher's calls block the main thread until it answers). `call` answers a method with its reply tuple
// (nullptr for none), `property` a property's value; both run on the service's thread.
struct ServiceSpec {
    std::string name;
    std::string path;
    std::string xml; // introspection data of one interface
    // Shares data with the test's thread, so whatever it touches there needs a lock.
    std::function<GVariant*(const std::string& method, GVariant* parameters)> call;
    std::function<GVariant*(const std::string& property)> property;
};

// The constructor starts the thread and returns once run() has either taken the name or given up;
// running() tells which. stop() ends the loop and joins the thread, and the destructor does the
// same if the test has not.
class BusService {
public:
    explicit BusService(ServiceSpec spec) : m_spec(std::move(spec))
    {
        // Started in the body, not in the initializer list: the mutex, the condition variable and
        // the state are declared after m_thread and would not be constructed yet when run() uses
        // them.
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        // The predicate covers both a spurious wake-up and a run() that has reported before the
        // wait begins.
        m_changed.wait(lock, [this] { return m_state != State::starting; });
    }
    ~BusService() { stop(); }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    bool running()
    {
        std::lock_guard lock(m_mutex);
        // Tells whether start-up succeeded. The state is not changed again by stop().
        return m_state == State::running;
    }
    // Ends the service; its name leaves the bus with its connection.
    void stop()
    {
        {
            // run() releases and clears m_loop under the same lock, so the pointer tested here
            // cannot go away before the quit. It is null after a failed start.
            std::lock_guard lock(m_mutex);
            if (m_loop)
                g_main_loop_quit(m_loop);
        }
        // Lets a test call stop() early: the destructor's second call finds nothing to join.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Emits a signal of the interface from the service's object, to every listener.
    void emit(const char* signal, GVariant* parameters)
    {
        // Carries all the callback needs, with its own copy of the signal name, because emit() may
        // return before the callback runs.
        struct Emission {
            BusService* self;
            std::string signal;
            GVariant* parameters;
        };
        // g_variant_new() returns a floating reference. Sinking it gives the emission a reference
        // of its own, which the callback releases after sending.
        auto* emission = new Emission{this, signal, g_variant_ref_sink(parameters)};
        // While the service's loop owns the context, this queues the callback for the service's
        // thread instead of running it here.
        g_main_context_invoke(m_context, +[](gpointer data) -> gboolean {
            auto* e = static_cast<Emission*>(data);
            g_dbus_connection_emit_signal(e->self->m_bus, nullptr, e->self->m_spec.path.c_str(),
                e->self->m_interface.c_str(), e->signal.c_str(), e->parameters, nullptr);
            g_variant_unref(e->parameters);
            delete e;
            // Runs once; a second run would use the emission just deleted.
            return G_SOURCE_REMOVE;
        }, emission);
    }

private:
    // run() leaves `starting` exactly once, for one of the other two.
    enum class State { starting, running, failed };

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<BusService*>(data);
        // A null reply goes out as an empty tuple, which suits methods without out arguments. A
        // floating reply is consumed by the invocation, so the `call` function must not release
        // it.
        g_dbus_method_invocation_return_value(invocation, self->m_spec.call ? self->m_spec.call(method, parameters) : nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError**, gpointer data)
    {
        auto* self = static_cast<BusService*>(data);
        return self->m_spec.property ? self->m_spec.property(property) : nullptr;
    }

    void set_state(State state)
    {
        // Changing the state under the lock keeps the constructor from missing the notification
        // between testing its predicate and going to sleep.
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_changed.notify_all();
    }

    // The service's thread from start to end: connect, register the object, take the name, report,
    // serve, clean up. A failed step skips the later ones but still reports and cleans up, so the
    // constructor does not wait forever.
    void run()
    {
        m_context = g_main_context_new();
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration, so this has to come before the connection and the object are made.
        g_main_context_push_thread_default(m_context);
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A private connection rather than the shared one of g_bus_get(): calls from the launcher
        // then really cross the bus, and closing it gives up the name without touching other users
        // of the bus in this process.
        m_bus = address ? g_dbus_connection_new_for_address_sync(address,
                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                   | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                              nullptr, nullptr, nullptr)
                        : nullptr;
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(m_spec.xml.c_str(), nullptr);
        // No setter is given, as the interfaces described here have read-only properties at most.
        static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        // Unreadable XML gives a null node. Only the first interface of the node is used.
        bool ok = m_bus && node && node->interfaces && node->interfaces[0];
        if (ok) {
            m_interface = node->interfaces[0]->name;
            // Registered before the name is requested, so a client that reacts to the name finds
            // the object already there. An id of 0 means failure.
            ok = g_dbus_connection_register_object(m_bus, m_spec.path.c_str(), node->interfaces[0], &vtable, this,
                     nullptr, nullptr) != 0;
        }
        if (ok) {
            // Blocks for up to 5 seconds. No reply leaves `answer` at 0, and a name held by
            // someone else gives a number other than 1; both count as failure.
            GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", m_spec.name.c_str(), 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            ok = answer == 1; // the primary owner
        }
        {
            std::lock_guard lock(m_mutex);
            // Created before the state is reported, so a stop() right after the constructor finds
            // a loop to quit.
            m_loop = ok ? g_main_loop_new(m_context, FALSE) : nullptr;
        }
        set_state(ok ? State::running : State::failed);
        // Runs without the lock, which stop() and running() need in the meantime.
        if (ok)
            g_main_loop_run(m_loop);
        {
            // Cleared under the lock so that stop() cannot quit a loop that has been freed.
            std::lock_guard lock(m_mutex);
            if (m_loop)
                g_main_loop_unref(m_loop);
            m_loop = nullptr;
        }
        if (node)
            g_dbus_node_info_unref(node);
        if (m_bus) {
            // Closed synchronously, so the connection is shut before stop() returns from its join.
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        // Must happen on the thread that pushed the context, and before the last reference is
        // dropped.
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    ServiceSpec m_spec;
    // Filled from the XML by run() and kept as a copy, because emit() needs the name apart from
    // the node.
    std::string m_interface;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::starting;
    // m_context and m_bus are set by run() before it reports its state, and the constructor waits
    // for that report, so emit() can read them without the lock. They are released when run()
    // ends, so emit() must come before stop().
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
};

// A notification daemon that records each notification as "summary|body".
class NotificationDaemon {
public:
    NotificationDaemon()
        : m_service({.name = "org.freedesktop.Notifications",
                     .path = "/org/freedesktop/Notifications",
                     .xml = "<node><interface name='org.freedesktop.Notifications'>"
                            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                            "<arg type='u' direction='out'/></method>"
                            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
                            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
                            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
                            "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
                            "</interface></node>",
                     .call = [this](const std::string& method, GVariant* parameters) { return answer(method, parameters); }})
    {
    }

    bool running() { return m_service.running(); }
    std::vector<std::string> shown()
    {
        // Returns a copy, as the service's thread may add to the list at any moment.
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    // The player clicks the last notification.
    void click()
    {
        guint32 id = 0;
        {
            std::lock_guard lock(m_mutex);
            // Notify answers with the list's length as the id, so the length is also the id of the
            // newest notification: 2 after two of them. With none shown it is 0, which belongs to
            // no notification.
            id = static_cast<guint32>(m_shown.size());
        }
        m_service.emit("ActionInvoked", g_variant_new("(us)", id, "default"));
    }

private:
    GVariant* answer(const std::string& method, GVariant* parameters)
    {
        if (method == "Notify") {
            const char* summary = nullptr;
            const char* body = nullptr;
            // Notify's arguments start with the application name, the id to replace and the icon,
            // so the summary is number 3 and the body number 4. "&s" only borrows the text from
            // `parameters`, hence the copy into a string below.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            std::lock_guard lock(m_mutex);
            m_shown.push_back(std::string(summary) + "|" + body);
            // Counted after the entry is added, so ids start at 1. The id to replace is ignored:
            // each call adds an entry.
            return g_variant_new("(u)", static_cast<guint32>(m_shown.size()));
        }
        if (method == "GetCapabilities") {
            // "actions" tells clients that a click can be reported back, which click() depends on.
            const char* caps[] = {"actions", "body", nullptr};
            return g_variant_new("(^as)", caps);
        }
        if (method == "GetServerInformation")
            return g_variant_new("(ssss)", "test", "kd", "1", "1.2");
        // An empty reply, which fits CloseNotification.
        return nullptr;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_shown;
    BusService m_service; // last: it calls into the members above until it has stopped
};

// A StatusNotifier watcher with a host registered: a panel that shows indicators, not XEmbed icons.
class IndicatorWatcher {
public:
    IndicatorWatcher()
        : m_service({.name = "org.kde.StatusNotifierWatcher",
                     .path = "/StatusNotifierWatcher",
                     .xml = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                            "<property name='ProtocolVersion' type='i' access='read'/>"
                            "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                            "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
                            "<signal name='StatusNotifierHostRegistered'/>"
                            "</interface></node>",
                     .call = [this](const std::string& method, GVariant*) {
                         // Registrations are only counted; the item's name is not kept. Both
                         // methods get an empty reply.
                         if (method == "RegisterStatusNotifierItem") {
                             std::lock_guard lock(m_mutex);
                             ++m_items;
                         }
                         return static_cast<GVariant*>(nullptr);
                     },
                     .property = [](const std::string& property) -> GVariant* {
                         // A host is claimed from the start although none runs, so nothing draws
                         // the indicator; the tests check the registration and the indicator's own
                         // data instead.
                         if (property == "IsStatusNotifierHostRegistered")
                             return g_variant_new_boolean(TRUE);
                         if (property == "ProtocolVersion")
                             return g_variant_new_int32(0);
                         // The list of registered items stays empty; items() is where a test sees
                         // them.
                         return g_variant_new_strv(nullptr, 0);
                     }})
    {
    }

    bool running() { return m_service.running(); }
    int items()
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    void stop() { m_service.stop(); }

private:
    std::mutex m_mutex;
    int m_items = 0;
    // Declared last so that it is destroyed first: its thread is joined before the mutex and the
    // counter go away.
    BusService m_service;
};

// Gives each test a hidden window, a real GtkDesktop and a real GtkTrayIcon, installed in place of
// the fakes.
class GtkTrayTest : public testing::Test {
protected:
    GtkTrayTest()
    {
        // Process-wide values that an earlier test may have changed.
        flags::tray_available = false;
        flags::tray_hidden = false;
        flags::hidden_by_game = false;
        flags::tray_hooked = false;
        flags::tray_error = 0;
        flags::launcher_applying = false;
        tray::main_window() = 0;
        shell::reset_answers();
        // Not shown here; a test that needs a visible window shows it itself.
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(window, 400, 300);
        desktop.set_main_window(window);
        icon.set_window(window);
        install_desktop(&desktop);
        install_tray_icon(&icon);
    }
    ~GtkTrayTest() override
    {
        // The order matters: the icon goes while its window still exists, the fakes are installed
        // before the members `desktop` and `icon` are destroyed, and both let go of the window
        // before it is destroyed.
        icon.remove();
        install_fake_desktop(fake_desktop());
        install_fake_tray_icon(fake_tray_icon());
        tray::main_window() = 0;
        icon.set_window(nullptr);
        desktop.set_main_window(nullptr);
        gtk_widget_destroy(GTK_WIDGET(window));
        // Drains what the teardown left in the main loop, for a second at most, so that it does
        // not run in the middle of the next test.
        iterate_until([] { return !g_main_context_pending(nullptr); }, 1s);
    }

    // The tray's setup as the main window does it; the tray thread's ticks are not needed here.
    bool set_up()
    {
        // The second function is handed the tray thread's body and drops it, so no such thread
        // starts.
        return tray::setup_tray([] { return true; }, [](std::function<void()>) {}).ok();
    }

    // Reads the widget's own flag, which changes at once on show or hide, so tests can check it
    // without waiting for the X server.
    bool shown() const { return gtk_widget_get_visible(GTK_WIDGET(window)); }

    // Clicks the icon with a pointer button, once or twice; xdotool's exit status. The panel sizes and
    // places an icon a moment after it took it in, so the click waits for the icon's real place.
    int click_icon(int button, int clicks)
    {
        // In screen coordinates, the same ones xdotool expects.
        GdkRectangle area{};
        const bool placed = iterate_until([&] {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            return icon.status_icon() && gtk_status_icon_get_geometry(icon.status_icon(), nullptr, &area, nullptr)
                && area.width > 1 && area.height > 1;
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        if (!placed)
            return -1;
        // Aims at the middle: an icon at x 1800 that is 24 wide is clicked at 1812. Repeated
        // clicks come 60 ms apart, close enough to count as a double click.
        Child xdotool({"xdotool", "mousemove", std::to_string(area.x + area.width / 2),
                       std::to_string(area.y + area.height / 2), "click", "--repeat", std::to_string(clicks),
                       "--delay", "60", std::to_string(button)});
        // Waiting this way keeps the main loop running, so GTK handles the clicks as they arrive.
        return xdotool.wait();
    }

    GtkWindow* window = nullptr;
    GtkDesktop desktop;
    GtkTrayIcon icon;
};

// A mark of the test's own: red above, blue below, unlike the plain square of a window without an icon.
std::string test_mark_png()
{
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 344, 344);
    // The colour is red, green, blue, alpha: red 32 and blue 224 here, red 224 and blue 32 for the
    // upper half below.
    gdk_pixbuf_fill(picture, 0x2040E0FFu);
    // A sub-picture shares the pixels of its parent, so filling it paints the upper half of
    // `picture`, and releasing it leaves the paint in place.
    GdkPixbuf* top = gdk_pixbuf_new_subpixbuf(picture, 0, 0, 344, 172);
    gdk_pixbuf_fill(top, 0xE02020FFu);
    g_object_unref(top);
    gchar* bytes = nullptr;
    gsize length = 0;
    gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr);
    g_object_unref(picture);
    // Built with the length, because PNG data contains zero bytes.
    std::string png(bytes, length);
    g_free(bytes);
    return png;
}

// The red of the pixel at (x, y), and its blue.
std::pair<int, int> red_blue(GdkPixbuf* picture, int x, int y)
{
    // Rows may be padded, so a row's start comes from the row stride and not from width times
    // channels. Each channel is one byte, in the order red, green, blue. The point must lie inside
    // the picture.
    const guchar* at = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture)
                       + x * gdk_pixbuf_get_n_channels(picture);
    return {at[0], at[2]};
}

TEST_F(GtkTrayTest, StatusIconShowsTheProgramsMarkDrawnForThePanelsSize)
{
    ASSERT_TRUE(set_program_icon(window, test_mark_png()));
    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    ASSERT_TRUE(set_up());
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    int size = 0;
    // The panel decides the size some time after taking the icon in, so picture and size may
    // disagree for a while; wait until they match.
    ASSERT_TRUE(iterate_until([&] {
        size = gtk_status_icon_get_size(icon.status_icon());
        GdkPixbuf* shown = gtk_status_icon_get_pixbuf(icon.status_icon());
        return size > 1 && shown && gdk_pixbuf_get_width(shown) == size;
    })) << "panel size " << size;
    // Belongs to the status icon, so it is not released here.
    GdkPixbuf* shown = gtk_status_icon_get_pixbuf(icon.status_icon());
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(gdk_pixbuf_get_height(shown), size);
    // One row in from the top and from the bottom: for size 24, rows 1 and 22. The limit of 200
    // lies below the drawn 224 to leave room for scaling.
    EXPECT_GT(red_blue(shown, size / 2, 1).first, 200);
    EXPECT_GT(red_blue(shown, size / 2, size - 2).second, 200);
}

TEST_F(GtkTrayTest, WindowIconComesInEverySizeAPanelAsksFor)
{
    // Data that is no picture is refused, and must not keep the good picture after it from being
    // accepted.
    EXPECT_FALSE(set_program_icon(window, "not a picture"));
    ASSERT_TRUE(set_program_icon(window, test_mark_png()));
    for (int size : program_icon_sizes()) {
        SCOPED_TRACE(size);
        GdkPixbuf* picture = icon_at_size(window, size);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(picture), size);
        // icon_at_size() hands over a reference that the caller releases.
        g_object_unref(picture);
    }
    GList* icons = gtk_window_get_icon_list(window);
    EXPECT_EQ(g_list_length(icons), program_icon_sizes().size());
    // Frees the list only; the pictures in it belong to the window.
    g_list_free(icons);

    // The window manager reads the icon from the window's _NET_WM_ICON.
    gtk_widget_show(GTK_WIDGET(window));
    // The property sits on the X window, which exists only once the widget has been realized.
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    ASSERT_TRUE(iterate_until([&] {
        // Frees the buffer of the previous try and nulls the pointer, so a try that returns
        // nothing cannot lead to a second free.
        g_free(std::exchange(data, nullptr));
        return gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern("_NET_WM_ICON", FALSE),
                                gdk_atom_intern("CARDINAL", FALSE), 0, 1 << 22, FALSE, &type, &format, &length,
                                &data)
            && length > 0;
    }));
    EXPECT_EQ(format, 32);
    // width, height and the pixels of each size (the property's 32-bit items arrive as longs)
    std::size_t expected = 0;
    for (int size : program_icon_sizes())
        expected += 2 + static_cast<std::size_t>(size) * size;
    // The length is in bytes, with one long for each item. A size of 16 would add 2 + 256 = 258
    // items, which is 2064 bytes where a long has 8.
    EXPECT_EQ(static_cast<std::size_t>(length) / sizeof(long), expected);
    g_free(data);
}

TEST_F(GtkTrayTest, IconEntersTheNotificationAreaOnceOneRuns)
{
    // Setting up succeeds without a panel; the missing notification area shows only in the flags.
    ASSERT_TRUE(set_up());
    gtk_widget_show(GTK_WIDGET(window));
    // Time for an icon to appear wrongly; checking at once would prove nothing.
    iterate_for(300ms);
    EXPECT_FALSE(icon.is_indicator());
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), tray::error_no_notification_area);
    // No icon: hiding to the tray is refused, so the close rule closes instead.
    EXPECT_FALSE(tray::hide_to_tray());
    EXPECT_TRUE(shown());

    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    // set_up() is not called again: the icon has to notice the new panel by itself.
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));
    EXPECT_EQ(flags::tray_error.load(), 0u);
    EXPECT_TRUE(icon.embedded());
}

TEST_F(GtkTrayTest, DoubleClickRestoresAndAPanelThatEndsGivesTheWindowBack)
{
    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    ASSERT_TRUE(set_up());
    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));

    ASSERT_TRUE(tray::hide_to_tray());
    EXPECT_FALSE(shown());
    // A single click leaves the window hidden; a double click brings it back.
    ASSERT_EQ(click_icon(1, 1), 0);
    iterate_for(600ms); // past the double-click time, so the next clicks start afresh
    EXPECT_FALSE(shown());
    ASSERT_EQ(click_icon(1, 2), 0);
    ASSERT_TRUE(iterate_until([&] { return shown(); }));
    EXPECT_FALSE(flags::tray_hidden.load());

    ASSERT_TRUE(tray::hide_to_tray());
    // Ends the panel while the window is hidden, which would otherwise leave the user no way back
    // to it.
    panel.stop();
    ASSERT_TRUE(iterate_until([] { return !flags::tray_available.load(); }));
    EXPECT_TRUE(shown());
    EXPECT_FALSE(flags::tray_hidden.load());
}

TEST_F(GtkTrayTest, RightClickOpensTheMenu)
{
    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    ASSERT_TRUE(set_up());
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));
    // Selects the texts that the labels are compared with below.
    flags::ui_language = 1;

    // GTK puts an open menu into a top-level window of its own, as its child. The window can
    // outlive the menu's closing, so only a mapped one counts as open.
    auto open_menu = [] {
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* at = windows; at; at = at->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
            if (GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(at->data)))
                found = child;
        }
        g_list_free(windows);
        return found;
    };
    ASSERT_EQ(click_icon(3, 1), 0);
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (menu = open_menu()) != nullptr; }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    std::vector<std::string> labels;
    for (GList* at = items; at; at = at->next) {
        // A separator is a menu item too, so it has to be recognized first.
        const char* label = GTK_IS_SEPARATOR_MENU_ITEM(at->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
        labels.push_back(label ? label : "");
    }
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Kestrova Drulk", "-", "<b>Open launcher</b>", "Play", "Check files",
                                                "Settings", "-", "Exit"}));

    // Choosing an item with the pointer runs its command: Settings brings the window back.
    ASSERT_TRUE(tray::hide_to_tray());
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // Counted with the separators from 0, as in the list above: title 0, separator 1, "Settings"
    // 5.
    GtkWidget* settings = GTK_WIDGET(g_list_nth_data(children, 5));
    g_list_free(children);
    GtkAllocation box{};
    // The item's box is relative to the window it is drawn in, so that window's screen origin is
    // added to get the pointer's target.
    gtk_widget_get_allocation(settings, &box);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(settings), &x, &y);
    Child xdotool({"xdotool", "mousemove", std::to_string(x + box.x + box.width / 2),
                   std::to_string(y + box.y + box.height / 2), "click", "1"});
    ASSERT_EQ(xdotool.wait(), 0);
    ASSERT_TRUE(iterate_until([&] { return shown(); }));
    EXPECT_FALSE(flags::tray_hidden.load());
    EXPECT_FALSE(open_menu());
    flags::ui_language = 0;
}

TEST_F(GtkTrayTest, BalloonGoesToTheNotificationDaemon)
{
    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    ASSERT_TRUE(set_up());
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));

    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.running());
    EXPECT_TRUE(icon.show_balloon("Kestrova Drulk", "Update installed."));
    // No waiting needed: the daemon records the notification before it answers, and show_balloon()
    // has had that answer.
    EXPECT_EQ(daemon.shown(), (std::vector<std::string>{"Kestrova Drulk|Update installed."}));

    // A click on the notification brings the hidden window back.
    ASSERT_TRUE(tray::hide_to_tray());
    // The signal comes from the service's thread and reaches the launcher only through the main
    // loop, hence the wait.
    daemon.click();
    ASSERT_TRUE(iterate_until([&] { return shown(); }));
    EXPECT_FALSE(flags::tray_hidden.load());
}

// Runs after the test above: its daemon has gone, so the bus has to start one.
TEST_F(GtkTrayTest, BalloonStartsTheSessionsNotificationServiceOnDemand)
{
    const std::filesystem::path record = KD_NOTIFICATION_RECORD;
    // A record left by an earlier run would satisfy the wait below. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(record);
    // The bus starts a service only for a name without an owner, so a daemon already running would
    // spoil the test.
    ASSERT_FALSE(session_name_has_owner("org.freedesktop.Notifications"));
    EXPECT_TRUE(icon.show_balloon("Kestrova Drulk", "Update installed."));
    std::string lines;
    // The service may write its record after the call has returned, so the file is read afresh
    // each time; while it is missing, `lines` stays empty.
    EXPECT_TRUE(iterate_until([&] {
        std::ifstream in(record);
        lines.assign(std::istreambuf_iterator<char>(in), {});
        return !lines.empty();
    }));
    EXPECT_EQ(lines, "Kestrova Drulk|Update installed.\n");

    // Without a session bus nothing is sent, and no bus is started for it.
    const std::string address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // The address was copied into a string first, because the pointer from g_getenv() may not
    // survive this call. It is set again below for the tests that follow.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(icon.show_balloon("Kestrova Drulk", "Update installed."));
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

TEST_F(GtkTrayTest, IndicatorWhereOnlyAStatusNotifierHostExists)
{
    ASSERT_TRUE(set_program_icon(window, test_mark_png()));
    IndicatorWatcher watcher;
    // The watcher has to be up before the setup, as the kind of icon is checked right after it.
    ASSERT_TRUE(watcher.running());
    ASSERT_TRUE(set_up());
    EXPECT_TRUE(icon.is_indicator());
    ASSERT_TRUE(iterate_until([] { return flags::tray_available.load(); }));
    EXPECT_GE(watcher.items(), 1); // the library may register once more when it sees the watcher appear
    // The host finds the program's mark by name in the theme folder the indicator names.
    const std::string name(app_identifier);
    EXPECT_EQ(app_indicator_get_icon(icon.indicator()), name);
    const char* theme = app_indicator_get_icon_theme_path(icon.indicator());
    ASSERT_NE(theme, nullptr);
    // The files follow the icon theme layout: size 16 would be hicolor/16x16/apps/ plus the name
    // and ".png".
    for (int size : program_icon_sizes()) {
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        GdkPixbuf* written = gdk_pixbuf_new_from_file(
            (std::filesystem::path(theme) / "hicolor" / dimensions / "apps" / (name + ".png")).c_str(), nullptr);
        ASSERT_NE(written, nullptr) << dimensions;
        EXPECT_EQ(gdk_pixbuf_get_width(written), size);
        g_object_unref(written);
    }
    EXPECT_TRUE(tray::hide_to_tray());

    // The host goes: the icon is gone and the hidden window comes back.
    watcher.stop();
    ASSERT_TRUE(iterate_until([] { return !flags::tray_available.load(); }));
    EXPECT_TRUE(shown());
}

TEST_F(GtkTrayTest, TrayThreadKeepsTheTooltipWithTheFlow)
{
    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
    flags::ui_language = 1;
    {
        // Locked in a block of its own, so the lock is released before the tray thread starts.
        auto state = flow::flow_state().lock();
        state->stage = "checking";
        state->fraction = 0.5;
        state->paused = false;
    }
    std::thread ticking;
    // Unlike set_up(), this really starts the tray thread, and keeps it so that the test can join
    // it.
    ASSERT_TRUE(tray::setup_tray([] { return true; }, [&](std::function<void()> body) { ticking = std::thread(body); }));
    ASSERT_TRUE(ticking.joinable());
    // Called on the main thread only, as GTK requires. GTK returns a copy of the text that must be
    // freed.
    auto tooltip = [&] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        char* text = icon.status_icon() ? gtk_status_icon_get_tooltip_text(icon.status_icon()) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    };
    EXPECT_TRUE(iterate_until([&] { return tooltip() == "Kestrova Drulk \u00B7 Checking 50%"; })) << tooltip();
    // The lock lives until the end of the statement, so the thread can read the new fraction at
    // once; 0.75 has to show as 75%.
    flow::flow_state().lock()->fraction = 0.75;
    EXPECT_TRUE(iterate_until([&] { return tooltip() == "Kestrova Drulk \u00B7 Checking 75%"; })) << tooltip();

    tray::tray_command(5); // Exit: the thread ends at its next tick
    // The main loop stands still during the join, so the thread's last tick must not need it.
    ticking.join();
    EXPECT_FALSE(icon.status_icon());
    // The fixture does not reset these, so they are put back here for the tests that run later in
    // the same process.
    flags::quitting = false;
    flags::ui_language = 0;
    *flow::flow_state().lock() = flow::new_flow_state();
}

} // namespace
} // namespace kd::platform
