// Runs under Xvfb inside a D-Bus session (see tests/CMakeLists.txt): the whole application run, with the
// embedded page, in self-test mode.
#include "main/shell_app.h"

#include "common/build_platform.h"
#include "common/text_keys.h"
#include "main/app_context.h"
#include "main/fatal_error.h"
#include "main/main_window.h"
#include "platform/desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_web_view.h"
#include "support/temp_dir.h"

#include "support/gtk_loop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <chrono>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace kd::app {
namespace {

// The web process takes longer to answer than the X server.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return test::iterate_until(done, timeout);
}

using nlohmann::json;

class ShellEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GIO_USE_VFS", "local", 1);
    }
};

const auto* environment = testing::AddGlobalTestEnvironment(new ShellEnvironment);

// The one window that holds a web view (the tray icon may have a toplevel of its own); none when there
// is no such window or more than one.
GtkWindow* only_window()
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    int count = 0;
    for (GList* item = toplevels; item; item = item->next) {
        if (platform::web_view_of(GTK_WINDOW(item->data))) {
            found = GTK_WINDOW(item->data);
            ++count;
        }
    }
    g_list_free(toplevels);
    return count == 1 ? found : nullptr;
}

// Runs body as an async function in the page and hands its value (as JSON) to done, from the loop.
void run_in_page(WebKitWebView* view, const std::string& body, std::function<void(json)> done)
{
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(json)>> then(static_cast<std::function<void(json)>*>(data));
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            json answer = "the script failed";
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                answer = text ? json::parse(text) : json();
                g_free(text);
                g_object_unref(value);
            }
            (*then)(std::move(answer));
        },
        new std::function<void(json)>(std::move(done)));
}


AppContext context()
{
    auto built = build_app_context(embedded_asset_table());
    EXPECT_TRUE(built);
    return std::move(built).value();
}

constexpr const char* program = "/opt/kd/kestrova-drulk";

// First of the tests: its child process starts GTK before this process has.
TEST(ShellApp, FailedSetupIsFatal)
{
    test::TempDir temp;
    platform::fake().set_temp_dir(temp.path());
    platform::fake().set_command_line(std::vector<std::string>{program, "--self-test"});
    // The profile folder cannot be had; the report can.
    platform::fake().inject({.operation = platform::Operation::temp_dir, .times = 1, .error = {keys::disk, "no temp"}});

    const pid_t child = ::fork();
    if (child == 0) {
        set_thread_label("main");
        install_fatal_error_handler(true);
        auto code = run_application(context(), true);
        ::_exit(code ? 50 : 51); // not reached: the failed setup ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), fatal_exit_code);
    EXPECT_EQ(test::read_file(temp / "KestrovaDrulk-1.0.3-test.json"),
              R"({"panic":"thread 'main' failed: the main window's setup failed: no temp"})");
}

TEST(ShellApp, RunsThePageWithItsBridgeUntilTheWindowCloses)
{
    test::TempDir temp;
    platform::fake().set_temp_dir(temp.path());
    platform::fake().set_command_line(std::vector<std::string>{program, "--self-test", "FOrc", "60"});

    // Once the page has loaded, the test asks it what it sees, then closes the window as the page would.
    json seen;
    struct Probe {
        json* seen;
        bool asked = false;
    } probe{&seen};
    g_timeout_add(20, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        GtkWindow* window = only_window();
        WebKitWebView* view = platform::web_view_of(window);
        if (p->asked || !view || webkit_web_view_is_loading(view))
            return G_SOURCE_CONTINUE;
        p->asked = true;
        const int policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
        run_in_page(view, R"(
            let rejected;
            try { await __KD_INVOKE__('no_such_command', {}); } catch (e) { rejected = e; }
            let argument;
            try { await __KD_INVOKE__('download_rate', {mib: 'fast'}); } catch (e) { argument = e; }
            return {
                origin: location.origin + location.pathname,
                globals: [__KD_TEST__, __KD_SOFTWARE__, __KD_RACE__, __KD_FPS__, __KD_ONLINE__, __kdPhase !== undefined, __KD_PLATFORM__],
                progress: await __KD_INVOKE__('launcher_progress', {}),
                rejected: [typeof rejected, String(rejected).includes('no_such_command')],
                argument: typeof argument,
                shown: document.visibilityState,
            };)",
            [p, policy](json answer) {
                *p->seen = std::move(answer);
                (*p->seen)["policy"] = policy;
                gboolean dark = FALSE;
                g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                (*p->seen)["dark"] = dark == TRUE;
                (void)platform::desktop().request_close();
            });
        return G_SOURCE_REMOVE;
    }, &probe);

    auto code = run_application(context(), true);
    ASSERT_TRUE(code) << code.error().detail;
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(seen["origin"], "kd://localhost/index.html");
    // Xvfb's GL is drawn by the processor: the page is told to use its own renderer, and the view paints
    // without GL.
    EXPECT_EQ(seen["globals"], json({true, true, "FOrc", 60, false, true, std::string(platform_name)}));
    EXPECT_EQ(seen["policy"], WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(seen["dark"], true); // the program's dialogs and popups take the theme's dark variant
    EXPECT_EQ(seen["progress"], 0);
    EXPECT_EQ(seen["rejected"], json({"string", true}));
    EXPECT_EQ(seen["argument"], "string");
    EXPECT_EQ(seen["shown"], "visible"); // painted off the display
    EXPECT_EQ(only_window(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(temp / "kd-qa-profile080"));
}

// The page-side watchdog as the window injects it, with the page's timer taken over by an earlier script
// so that the test fires it: a script error before the controller starts becomes the stall report.
TEST(ShellApp, PageWatchdogReportsAStallWithTheLatestError)
{
    ASSERT_TRUE(platform::start_gtk());
    test::TempDir temp;
    std::vector<std::string> scripts{"window.setTimeout = (run, delay) => { window.__timer = {run, delay}; };"};
    for (const std::string& script : start_scripts(true, {program, "--self-test"}))
        scripts.push_back(script);
    json report;
    int finishes = 0;
    platform::WebWindowSpec spec{.scheme = "kd", .host = "localhost", .page = "index.html", .width = 320,
                                 .height = 200, .offscreen = true};
    spec.start_scripts = scripts;
    spec.data_folder = temp / "profile";
    spec.handlers.serve = [](std::string_view path) -> Result<platform::SchemeAnswer> {
        if (path != "/index.html")
            return fail(keys::disk, "not here");
        // The error's text: a surrogate pair across its 180th character, which is not cut in two.
        return platform::SchemeAnswer{"<!doctype html><script>throw new Error('x'.repeat(170) + '\\u{1F600}'.repeat(20))</script>",
                                      "text/html", std::nullopt};
    };
    spec.handlers.call = [&](std::string name, std::string arguments, platform::BridgeReply reply) {
        if (name == "finish_test") {
            ++finishes;
            report = json::parse(arguments)["report"];
        }
        reply.answer("null");
    };
    spec.handlers.allow_navigation = [](std::string_view uri) { return allow_navigation(uri); };
    auto window = platform::build_web_window(std::move(spec));
    ASSERT_TRUE(window) << window.error().detail;

    json timer;
    ASSERT_TRUE(iterate_until([&] { return !webkit_web_view_is_loading(window->view); }));
    bool done = false;
    run_in_page(window->view, "const t = window.__timer; t.run(); return [t.delay, __kdPhase, typeof __kdFailure];",
                [&](json answer) {
                    timer = std::move(answer);
                    done = true;
                });
    ASSERT_TRUE(iterate_until([&] { return done && finishes > 0; }));
    EXPECT_EQ(timer, json({35000, "init", "string"}));
    ASSERT_EQ(finishes, 1);
    EXPECT_EQ(report["error"], "UI stalled");
    EXPECT_EQ(report["phase"], "init");
    EXPECT_EQ(report["state"], "complete");
    // "Error: " (or "Uncaught Error: "), the x's, then whole faces up to 180 code points.
    const std::string reason = report["reason"];
    const std::string face = "\xF0\x9F\x98\x80";
    std::size_t code_points = 0;
    for (unsigned char c : reason)
        code_points += (c & 0xC0) != 0x80;
    EXPECT_EQ(code_points, 180u) << reason;
    EXPECT_NE(reason.find(std::string(170, 'x') + face), std::string::npos) << reason;
    EXPECT_EQ(reason.substr(reason.size() - 4), face) << reason;
    gtk_widget_destroy(GTK_WIDGET(window->window));
}

} // namespace
} // namespace kd::app
