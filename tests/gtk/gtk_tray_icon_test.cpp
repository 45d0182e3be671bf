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

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kd::platform {
namespace {

using namespace std::chrono_literals;

class GtkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("NO_AT_BRIDGE", "1", 1); // no accessibility bus daemons
        ::setenv("GIO_USE_VFS", "local", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }
};

const auto* environment = testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Runs the main loop until done() holds; false after the timeout.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(2ms); // nothing ready: the X server or a child has yet to answer
    }
    return true;
}

// Runs the main loop for a while: long enough for an X round trip, for what must not happen.
void iterate_for(std::chrono::milliseconds duration)
{
    iterate_until([] { return false; }, duration);
}

// A child process in a process group of its own; ended (the whole group) and reaped on destruction.
class Child {
public:
    explicit Child(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&m_pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }

    // Keeps the main loop running until the child has ended; its exit status, or -1 after the timeout.
    int wait(std::chrono::milliseconds timeout = 10s)
    {
        int status = -1;
        if (!iterate_until([&] { return reap(WNOHANG, status); }, timeout))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        reap(0, status);
    }

private:
    bool reap(int options, int& status)
    {
        if (m_pid <= 0)
            return true;
        const pid_t done = ::waitpid(m_pid, &status, options);
        if (done == 0)
            return false;
        m_pid = -1;
        return true;
    }

    pid_t m_pid = -1;
};

// An XEmbed notification area: a panel that owns the tray selection once it runs.
class Panel {
public:
    Panel() : m_child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", "24", "--SetDockType", "false"})
    {
    }
    bool wait_until_up()
    {
        return m_child.started() && iterate_until([] { return x11_tray_selection_owned(gdk_display_get_default()); });
    }
    void stop() { m_child.stop(); }

private:
    Child m_child;
};

class GtkTrayTest : public testing::Test {
protected:
    GtkTrayTest()
    {
        flags::tray_available = false;
        flags::tray_hidden = false;
        flags::hidden_by_game = false;
        flags::tray_hooked = false;
        flags::tray_error = 0;
        flags::launcher_applying = false;
        tray::main_window() = 0;
        shell::reset_answers();
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(window, 400, 300);
        desktop.set_main_window(window);
        icon.set_window(window);
        install_desktop(&desktop);
        install_tray_icon(&icon);
    }
    ~GtkTrayTest() override
    {
        icon.remove();
        install_fake_desktop(fake_desktop());
        install_fake_tray_icon(fake_tray_icon());
        tray::main_window() = 0;
        icon.set_window(nullptr);
        desktop.set_main_window(nullptr);
        gtk_widget_destroy(GTK_WIDGET(window));
        iterate_until([] { return !g_main_context_pending(nullptr); }, 1s);
    }

    // The tray's setup as the main window does it; the tray thread's ticks are not needed here.
    bool set_up()
    {
        return tray::setup_tray([] { return true; }, [](std::function<void()>) {}).ok();
    }

    bool shown() const { return gtk_widget_get_visible(GTK_WIDGET(window)); }

    // Clicks the icon with a pointer button, once or twice; xdotool's exit status. The panel sizes and
    // places an icon a moment after it took it in, so the click waits for the icon's real place.
    int click_icon(int button, int clicks)
    {
        GdkRectangle area{};
        const bool placed = iterate_until([&] {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            return icon.status_icon() && gtk_status_icon_get_geometry(icon.status_icon(), nullptr, &area, nullptr)
                && area.width > 1 && area.height > 1;
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        if (!placed)
            return -1;
        Child xdotool({"xdotool", "mousemove", std::to_string(area.x + area.width / 2),
                       std::to_string(area.y + area.height / 2), "click", "--repeat", std::to_string(clicks),
                       "--delay", "60", std::to_string(button)});
        return xdotool.wait();
    }

    GtkWindow* window = nullptr;
    GtkDesktop desktop;
    GtkTrayIcon icon;
};

TEST_F(GtkTrayTest, IconEntersTheNotificationAreaOnceOneRuns)
{
    ASSERT_TRUE(set_up());
    gtk_widget_show(GTK_WIDGET(window));
    iterate_for(300ms);
    EXPECT_FALSE(icon.is_indicator());
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), tray::error_no_notification_area);
    // No icon: hiding to the tray is refused, so the close rule closes instead.
    EXPECT_FALSE(tray::hide_to_tray());
    EXPECT_TRUE(shown());

    Panel panel;
    ASSERT_TRUE(panel.wait_until_up());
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
    flags::ui_language = 1;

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
        const char* label = GTK_IS_SEPARATOR_MENU_ITEM(at->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
        labels.push_back(label ? label : "");
    }
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Kestrova Drulk", "-", "<b>Open launcher</b>", "Play", "Check files",
                                                "Settings", "-", "Exit"}));

    // Choosing an item with the pointer runs its command: Settings brings the window back.
    ASSERT_TRUE(tray::hide_to_tray());
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* settings = GTK_WIDGET(g_list_nth_data(children, 5));
    g_list_free(children);
    GtkAllocation box{};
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

} // namespace
} // namespace kd::platform
