// Runs under Xvfb inside a D-Bus session (see tests/CMakeLists.txt), on a plain GtkWindow of its own.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_app.h"

#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

#include "support/gtk_loop.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace kd::platform {
namespace {

using test::iterate_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folders GIO reads handlers from, and where the test handlers record what they were given. Set before
// GTK starts, since GIO reads them once.
struct Folders {
    test::TempDir root;
    fs::path config = root / "config";
    fs::path data = root / "data";
    fs::path record = root / "handled.txt";
};

Folders& folders()
{
    // Never destroyed, since GTK may still read these folders while the program ends; removed at exit instead.
    static Folders* instance = [] {
        auto* made = new Folders;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folders().root.path(), ec);
        });
        return made;
    }();
    return *instance;
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A handler that writes each argument it gets on a line of its own.
void install_handlers()
{
    Folders& f = folders();
    const fs::path recorder = f.root / "bin" / "record";
    write(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (f.record.string() + ".tmp") + "'\nmv '"
                        + f.record.string() + ".tmp' '" + f.record.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    for (const char* kind : {"browser", "files"}) {
        write(f.data / "applications" / (std::string("kd-test-") + kind + ".desktop"),
            "[Desktop Entry]\nType=Application\nName=Test " + std::string(kind) + "\nExec=" + recorder.string()
                + (std::string(kind) == "browser" ? " %u" : " %f") + "\nMimeType="
                + (std::string(kind) == "browser" ? "x-scheme-handler/https;" : "inode/directory;") + "\n");
    }
    write(f.config / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=kd-test-browser.desktop\ninode/directory=kd-test-files.desktop\n");
}

class GtkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        Folders& f = folders();
        install_handlers();
        ::setenv("XDG_CONFIG_HOME", f.config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", f.data.c_str(), 1);
        ASSERT_TRUE(test::init_gtk_for_tests()) << "no display";
    }
};

const auto* environment = testing::AddGlobalTestEnvironment(new GtkEnvironment);


std::vector<std::string> recorded_lines()
{
    std::ifstream in(folders().record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class GtkDesktopTest : public testing::Test {
protected:
    GtkDesktopTest()
    {
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_default_size(window, 1240, 748);
        desktop.set_main_window(window);
        fs::remove(folders().record);
    }
    ~GtkDesktopTest() override
    {
        desktop.set_main_window(nullptr);
        gtk_widget_destroy(GTK_WIDGET(window));
        iterate_until([] { return !g_main_context_pending(nullptr); }, 1s);
    }

    GtkWindow* window = nullptr;
    GtkDesktop desktop;
};

TEST_F(GtkDesktopTest, WindowOperationsActOnTheMainWindow)
{
    ASSERT_TRUE(desktop.show());
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    EXPECT_TRUE(*desktop.visible());

    ASSERT_TRUE(desktop.set_size({800, 600}));
    ASSERT_TRUE(desktop.set_position({40, 30}));
    ASSERT_TRUE(iterate_until([&] {
        auto size = desktop.outer_size();
        auto position = desktop.outer_position();
        return size->width == 800 && size->height == 600 && position->x == 40 && position->y == 30;
    })) << desktop.outer_size()->width << "x" << desktop.outer_size()->height << " at " << desktop.outer_position()->x
        << "," << desktop.outer_position()->y;

    // Growing again, although the window is not resizable by the user.
    ASSERT_TRUE(desktop.set_size({1240, 748}));
    ASSERT_TRUE(iterate_until([&] { return desktop.outer_size()->width == 1240; }));
    EXPECT_TRUE(desktop.start_drag());
    EXPECT_TRUE(desktop.focus());
    EXPECT_EQ(desktop.native_window().value_or(0), reinterpret_cast<std::uintptr_t>(window));

    ASSERT_TRUE(desktop.hide());
    EXPECT_FALSE(*desktop.visible());
}

TEST_F(GtkDesktopTest, CloseRequestGoesThroughTheCloseRule)
{
    int requests = 0;
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return TRUE; // the rule refuses: the window stays
    }), &requests);
    ASSERT_TRUE(desktop.show());
    ASSERT_TRUE(desktop.request_close());
    ASSERT_TRUE(iterate_until([&] { return requests == 1; }));
    EXPECT_TRUE(*desktop.visible());
}

TEST_F(GtkDesktopTest, WithoutWindowEveryOperationFails)
{
    desktop.set_main_window(nullptr);
    for (Status status : {desktop.show(), desktop.hide(), desktop.minimize(), desktop.request_close(),
                          desktop.set_size({1, 1}), desktop.start_drag()})
        EXPECT_EQ(status ? std::string() : status.error().detail, "The main window does not exist");
    EXPECT_FALSE(desktop.current_monitor());
    EXPECT_TRUE(desktop.primary_monitor()); // the display is there all the same
}

TEST_F(GtkDesktopTest, MonitorsAreTheScreensWorkArea)
{
    auto current = desktop.current_monitor(); // the window was never shown
    ASSERT_TRUE(current);
    ASSERT_TRUE(*current);
    EXPECT_EQ((*current)->work_area.width, 1920);
    EXPECT_EQ((*current)->work_area.height, 1080);
    EXPECT_EQ((*current)->scale, 1.0);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    auto primary = desktop.primary_monitor();
    ASSERT_TRUE(primary);
    if (*primary) {
        EXPECT_EQ((*primary)->work_area.width, 1920);
    }
}

TEST_F(GtkDesktopTest, DispatchRunsOnTheMainThreadLater)
{
    const auto main_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    bool ran = false;
    std::thread worker([&] {
        desktop.dispatch([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran); // not inside the call
    ASSERT_TRUE(iterate_until([&] { return ran; }));
    EXPECT_EQ(ran_on, main_thread);
}

// An executable file, since the desktop starts an entry only when its program exists.
void make_program(const Path& program)
{
    write(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
}

TEST_F(GtkDesktopTest, AutostartEntryRoundTripsThroughADesktopParser)
{
    const Path program = folders().root / "Kestrova Drulk \"best\" $HOME `id` 'quoted' ~ #1" / "kestrova-drulk";
    make_program(program);
    ASSERT_TRUE(desktop.check_autostart_program(program));
    const std::string command = desktop.autostart_command(program);
    ASSERT_EQ(desktop.write_autostart(command), status_ok);
    std::string stored;
    ASSERT_EQ(desktop.read_autostart(stored), status_ok);
    EXPECT_EQ(stored, command);

    const auto path = autostart_entry_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folders().config / "autostart" / "com.kestrova.drulk.launcher.desktop");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path->c_str());
    ASSERT_NE(info, nullptr) << "the session would not start the entry";
    g_object_unref(info);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, path->c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    // What a launcher does with the line: field codes first ("%%" is a percent sign), then the quoting.
    std::string expanded;
    for (const char* c = exec; *c; ++c) {
        expanded += *c;
        if (c[0] == '%' && c[1] == '%')
            ++c;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr));
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(argv[0], program.string());
    EXPECT_STREQ(argv[1], "--tray");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_unref(file);

    // Replaced whole, then removed.
    ASSERT_EQ(desktop.write_autostart("\"/usr/bin/true\" --tray"), status_ok);
    ASSERT_EQ(desktop.read_autostart(stored), status_ok);
    EXPECT_EQ(stored, "\"/usr/bin/true\" --tray");
    EXPECT_EQ(desktop.remove_autostart(), status_ok);
    EXPECT_EQ(desktop.read_autostart(stored), status_not_found);
    EXPECT_EQ(desktop.remove_autostart(), status_not_found);
    EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 0);
}

// The entry is read as the session reads it: one it would not start reads as no entry.
TEST_F(GtkDesktopTest, AutostartEntryTheDesktopWouldNotStartReadsAsAbsent)
{
    const Path program = folders().root / "autostart program" / "kestrova-drulk";
    make_program(program);
    const std::string exec = desktop.autostart_command(program);
    const std::string entry = "[Desktop Entry]\nName=Kestrova Drulk\nExec=" + exec + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"plain", "Type=Application\n", status_ok},
        {"switched on", "Type=Application\nX-GNOME-Autostart-enabled=true\n", status_ok},
        {"hidden (deleted)", "Type=Application\nHidden=true\n", status_not_found},
        {"switched off", "Type=Application\nX-GNOME-Autostart-enabled=false\n", status_not_found},
        {"only for another desktop", "Type=Application\nOnlyShowIn=KestrovaNoDesktop;\n", status_not_found},
        {"not an application", "Type=Link\nURL=https://example.invalid/\n", status_not_found},
        {"TryExec missing", "Type=Application\nTryExec=/nonexistent/kestrova-drulk\n", status_not_found},
    };
    const auto path = autostart_entry_path();
    ASSERT_TRUE(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(*path, entry + c.text);
        std::string stored;
        EXPECT_EQ(desktop.read_autostart(stored), c.status);
        if (c.status == status_ok) {
            EXPECT_EQ(stored, exec);
        }
    }
    // The program itself is gone.
    write(*path, "[Desktop Entry]\nType=Application\nName=Kestrova Drulk\nExec=\"/nonexistent/kestrova-drulk\" --tray\n");
    std::string stored;
    EXPECT_EQ(desktop.read_autostart(stored), status_not_found);
    EXPECT_EQ(desktop.remove_autostart(), status_ok);
}

// Paths an entry cannot carry so that the desktop starts them are refused with a sentence of their own.
TEST_F(GtkDesktopTest, AutostartRefusesPathsTheDesktopCannotStart)
{
    struct Case {
        const char* name;
        std::string folder;
        const char* refusal;
    };
    const Case cases[] = {
        {"percent sign", "Kestrova 100%", "Percent sign in path"},
        {"field code", "Kestrova %f", "Percent sign in path"},
        {"backslash", "Kestrova\\Drulk", "Backslash in path"},
        {"not UTF-8", "Kestrova \xff\xfe", "Path not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path program = folders().root / c.folder / "kestrova-drulk";
        make_program(program);
        auto checked = desktop.check_autostart_program(program);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().detail, c.refusal);
        // What the check spares: written anyway, the entry with a percent sign is one GLib drops.
        if (c.refusal == std::string_view("Percent sign in path")) {
            ASSERT_EQ(desktop.write_autostart(desktop.autostart_command(program)), status_ok);
            EXPECT_EQ(g_desktop_app_info_new_from_filename(autostart_entry_path()->c_str()), nullptr);
            EXPECT_EQ(desktop.remove_autostart(), status_ok);
        }
    }
}

TEST_F(GtkDesktopTest, DefaultHandlersGetTheAddressAsOneArgument)
{
    const std::string url = "https://kestrova.invalid/uk?q=%22$(touch%20owned)%22;x`y`";
    ASSERT_TRUE(desktop.open_url(url));
    ASSERT_TRUE(iterate_until([] { return fs::exists(folders().record); }));
    EXPECT_EQ(recorded_lines(), std::vector<std::string>{url});
    EXPECT_FALSE(fs::exists("owned"));

    fs::remove(folders().record);
    const Path folder = folders().root / "game folder $HOME ; 'quoted'";
    fs::create_directories(folder);
    ASSERT_TRUE(desktop.open_folder(folder));
    ASSERT_TRUE(iterate_until([] { return fs::exists(folders().record); }));
    EXPECT_EQ(recorded_lines(), std::vector<std::string>{folder.string()});

    auto refused = desktop.open_url("kd-no-such-scheme://x");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().detail.empty());
}

// The visible top-level windows of a kind.
std::vector<GtkWindow*> shown_windows(GType type)
{
    GList* windows = gtk_window_list_toplevels();
    std::vector<GtkWindow*> found;
    for (GList* item = windows; item; item = item->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found.push_back(GTK_WINDOW(item->data));
    g_list_free(windows);
    return found;
}

// The chooser the desktop shows, once it is there.
GtkFileChooser* shown_chooser()
{
    auto found = shown_windows(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return found.empty() ? nullptr : GTK_FILE_CHOOSER(found.back());
}

std::string button_label(GtkFileChooser* chooser, GtkResponseType response)
{
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
    const char* label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}

// Waits until the chooser shows the folder: it holds back an answer until the folder has loaded.
bool show_folder(GtkFileChooser* chooser, const fs::path& target)
{
    if (!gtk_file_chooser_set_current_folder(chooser, target.c_str()))
        return false;
    const bool there = iterate_until([&] {
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        const bool shown = folder && target == folder;
        g_free(folder);
        return shown;
    });
    iterate_until([] { return !g_main_context_pending(nullptr); }, 2s);
    return there;
}

template<typename T>
bool answered(std::future<T>& future)
{
    return iterate_until([&] { return future.wait_for(0s) == std::future_status::ready; });
}

TEST_F(GtkDesktopTest, MonitorScaleFollowsTheDesktopsResolution)
{
    GtkSettings* settings = gtk_settings_get_default();
    gint before = 0;
    g_object_get(settings, "gtk-xft-dpi", &before, nullptr);
    struct Case {
        gint dpi;
        double scale;
    };
    for (const Case c : {Case{96 * 1024, 1.0}, Case{144 * 1024, 1.5}, Case{120 * 1024, 1.25}, Case{-1, 1.0}}) {
        SCOPED_TRACE(c.dpi);
        g_object_set(settings, "gtk-xft-dpi", c.dpi, nullptr);
        auto current = desktop.current_monitor();
        ASSERT_TRUE(current && *current);
        EXPECT_DOUBLE_EQ((*current)->scale, c.scale);
        auto primary = desktop.primary_monitor();
        ASSERT_TRUE(primary && *primary);
        EXPECT_DOUBLE_EQ((*primary)->scale, c.scale);
    }
    g_object_set(settings, "gtk-xft-dpi", before, nullptr);
}

TEST_F(GtkDesktopTest, ProgramWindowsTakeTheThemesDarkVariant)
{
    ASSERT_TRUE(start_gtk());
    prefer_dark_theme();
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);

    auto picked = std::async(std::launch::async,
        [&] { return desktop.pick_folder({.texts = {"Choose the game folder", "Cancel", "Select"}}); });
    ASSERT_TRUE(iterate_until([] { return shown_chooser() != nullptr; }));
    GtkWidget* chooser = GTK_WIDGET(shown_chooser());
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(chooser); }));
    iterate_until([] { return !g_main_context_pending(nullptr); }, 1s);
    // The dialog's own background, drawn by the theme: dark, not the light variant's near-white.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    gtk_render_background(gtk_widget_get_style_context(chooser), cr, 0, 0, 8, 8);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* pixel = cairo_image_surface_get_data(surface) + 4 * 4 * 8 + 4 * 4;
    EXPECT_LT(int(pixel[0]) + pixel[1] + pixel[2], 3 * 110);
    cairo_surface_destroy(surface);
    if (const char* shot = std::getenv("KD_SCREENSHOT_DIR")) {
        iterate_until([] { return false; }, 500ms);
        const std::string command = "import -window root '" + std::string(shot) + "/folder-dialog.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(answered(picked));
}

TEST_F(GtkDesktopTest, DialogsAreModalOverTheMainWindowInItsLanguageOneAtATime)
{
    const FolderDialog texts{.texts = {"Оберіть теку гри", "Скасувати", "Обрати"}};
    auto first = std::async(std::launch::async, [&] { return desktop.pick_folder(texts); });
    ASSERT_TRUE(iterate_until([] { return shown_chooser() != nullptr; }));
    GtkFileChooser* chooser = shown_chooser();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Оберіть теку гри");
    EXPECT_EQ(button_label(chooser, GTK_RESPONSE_ACCEPT), "Обрати");
    EXPECT_EQ(button_label(chooser, GTK_RESPONSE_CANCEL), "Скасувати");

    // A second pick while the first is open answers none and leaves the one dialog.
    auto second = std::async(std::launch::async, [&] { return desktop.pick_folder(texts); });
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(second.get(), std::nullopt);
    EXPECT_EQ(shown_windows(GTK_TYPE_FILE_CHOOSER_DIALOG).size(), 1u);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(answered(first));
    EXPECT_EQ(first.get(), std::nullopt);
}

TEST_F(GtkDesktopTest, SaveDialogRefusesAnExistingNameInsteadOfOfferingToReplaceIt)
{
    const fs::path target = folders().root / "existing";
    fs::create_directories(target);
    write(target / "Kestrova-report.txt", "earlier report");
    const SaveDialog spec{.filter_name = "Text", .extension = "txt", .proposed_name = "Kestrova-report.txt",
                          .texts = {"Save the report", "Cancel", "Save"},
                          .exists = "A file with this name exists already. Choose another name."};
    auto saved = std::async(std::launch::async, [&] { return desktop.save_file(spec); });
    ASSERT_TRUE(iterate_until([] { return shown_chooser() != nullptr; }));
    GtkFileChooser* chooser = shown_chooser();
    ASSERT_TRUE(show_folder(chooser, target));
    gtk_file_chooser_set_current_name(chooser, "Kestrova-report.txt");
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));

    // The dialog tells why and stays open; no replace question is asked.
    ASSERT_TRUE(iterate_until([] { return !shown_windows(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
    GtkWindow* note = shown_windows(GTK_TYPE_MESSAGE_DIALOG).front();
    gchar* text = nullptr;
    g_object_get(note, "text", &text, nullptr);
    EXPECT_STREQ(text, spec.exists.c_str());
    g_free(text);
    if (const char* shot = std::getenv("KD_SCREENSHOT_DIR")) {
        iterate_until([] { return false; }, 500ms);
        const std::string command = "import -window root '" + std::string(shot) + "/save-dialog-exists.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    gtk_dialog_response(GTK_DIALOG(note), GTK_RESPONSE_OK);
    iterate_until([] { return !g_main_context_pending(nullptr); }, 1s);
    EXPECT_EQ(saved.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(shown_chooser(), chooser);

    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(answered(saved));
    EXPECT_EQ(saved.get(), std::nullopt);
    std::ifstream in(target / "Kestrova-report.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier report");
}

TEST_F(GtkDesktopTest, DialogsRunOnTheMainThreadAndAnswerTheWorker)
{
    auto cancelled = std::async(std::launch::async, [&] { return desktop.pick_folder({}); });
    ASSERT_TRUE(iterate_until([] { return shown_chooser() != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(shown_chooser()), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_dialog_response(GTK_DIALOG(shown_chooser()), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(iterate_until([&] { return cancelled.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(cancelled.get(), std::nullopt);

    const fs::path target = folders().root / "reports";
    fs::create_directories(target);
    auto saved = std::async(std::launch::async,
        [&] { return desktop.save_file({.filter_name = "Text", .extension = "txt", .proposed_name = "Kestrova-report.txt"}); });
    ASSERT_TRUE(iterate_until([] { return shown_chooser() != nullptr; }));
    GtkFileChooser* chooser = shown_chooser();
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "Kestrova-report.txt");
    g_free(name);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Text");
    if (const char* shot = std::getenv("KD_SCREENSHOT_DIR")) {
        iterate_until([] { return false; }, 500ms); // let the dialog draw
        const std::string command = "import -window root '" + std::string(shot) + "/save-dialog.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    EXPECT_TRUE(show_folder(chooser, target));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    if (!iterate_until([&] { return saved.wait_for(0s) == std::future_status::ready; })) {
        gtk_widget_destroy(GTK_WIDGET(chooser)); // answers the worker, so the test can end
        FAIL() << "the save dialog did not answer";
    }
    EXPECT_EQ(saved.get(), target / "Kestrova-report.txt");
}

TEST_F(GtkDesktopTest, TrayHostIsSeenWhenOneRuns)
{
    EXPECT_FALSE(desktop.tray_host_present());
    GPid tray = 0;
    const gchar* argv[] = {"trayer", "--edge", "top", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              &tray, nullptr));
    const bool seen = iterate_until([&] { return desktop.tray_host_present(); });
    ::kill(tray, SIGTERM);
    g_spawn_close_pid(tray);
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace kd::platform
