// Runs under Xvfb inside a D-Bus session (see tests/CMakeLists.txt): real web views over the page's
// own scheme, each with a small page of the test's own.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_gl.h"
#include "platform/gtk/gtk_web_view.h"

#include "main/content_policy.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include "support/gtk_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kd::platform {
namespace {

// The web process takes longer to answer than the X server.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return test::iterate_until(done, timeout);
}

using namespace std::chrono_literals;
using nlohmann::json;

class GtkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(test::init_gtk_for_tests()) << "no display";
    }
};

const auto* environment = testing::AddGlobalTestEnvironment(new GtkEnvironment);


// The outcome of a script run in the page: its value as JSON text, or the exception's message.
struct Evaluation {
    bool done = false;
    std::string value;
    std::string error;
};

// Runs body as an async function in the page (a promise it returns is awaited) and answers its value.
json run_in_page(WebKitWebView* view, const std::string& body)
{
    Evaluation outcome;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Evaluation*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                out->value = text ? text : "null";
                g_free(text);
                g_object_unref(value);
            } else {
                out->error = error ? error->message : "failed";
                if (error)
                    g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    EXPECT_TRUE(iterate_until([&] { return outcome.done; })) << body;
    EXPECT_EQ(outcome.error, "") << body;
    return outcome.value.empty() ? json() : json::parse(outcome.value);
}

// What the test's decide-policy and create emissions saw, before any handler ran.
struct Emissions {
    std::vector<std::pair<int, std::string>> decisions; // decision type, address
    int creates = 0;
};

Emissions& emissions()
{
    static Emissions* seen = new Emissions;
    return *seen;
}

gboolean record_decision(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 3)
        return TRUE;
    auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
    const int type = g_value_get_enum(&values[2]);
    std::string uri;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (action && webkit_navigation_action_get_request(action))
            uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    emissions().decisions.emplace_back(type, uri);
    return TRUE;
}

void watch_emissions()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto* view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW); // the signals exist once the class does
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, record_decision, nullptr,
                               nullptr);
    g_signal_add_emission_hook(g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
            ++emissions().creates;
            return TRUE;
        },
        nullptr, nullptr);
    g_type_class_unref(view_class);
}

constexpr const char* strict_policy = "default-src 'self'; script-src 'self'";

const char* test_page = R"(<!doctype html><html><head>
<script>window.inlineRan = true</script>
<script src="/app.js"></script>
<script type="module" crossorigin src="/module.js"></script>
</head><body><a id="blank" href="kd://localhost/other.html" target="_blank">other</a></body></html>)";

// One window over a small site: the page, its script files, a JSON file; the commands the page may
// call answer, reject, answer later from another thread, answer twice or not at all.
class WebViewTest : public testing::Test {
protected:
    WebViewTest()
    {
        watch_emissions();
        emissions() = {};
        files["/index.html"] = {test_page, "text/html", strict_policy};
        files["/app.js"] = {"window.fileRan = true; window.__order && window.__order.push('page');",
                            "text/javascript", std::nullopt};
        files["/module.js"] = {"window.moduleRan = true;", "text/javascript", std::nullopt};
        files["/data.json"] = {R"({"kind":"data"})", "application/json", std::nullopt};
    }

    ~WebViewTest() override
    {
        if (built.window)
            gtk_widget_destroy(GTK_WIDGET(built.window));
        for (auto& worker : workers)
            worker.join();
        iterate_until([] { return !g_main_context_pending(nullptr); }, 2s);
    }

    WebWindowSpec spec(bool offscreen = false)
    {
        WebWindowSpec s{.scheme = "kd", .host = "localhost", .page = "index.html", .label = "main", .title = "Test page",
                        .width = 640, .height = 400, .decorated = false, .resizable = false,
                        .maximizable = false, .visible = false, .background = {0x0e, 0x0c, 0x0e, 0xff},
                        .offscreen = offscreen};
        s.start_scripts = {"window.__order = [typeof window.__KD_INVOKE__, typeof window.invoke];",
                           "window.__order.push('second');"
                           "addEventListener('securitypolicyviolation', e => "
                           "(window.__violations = window.__violations || []).push(e.violatedDirective));"};
        s.data_folder = folder / "profile";
        s.handlers.serve = [this](std::string_view path) -> Result<SchemeAnswer> {
            served.emplace_back(path);
            auto found = files.find(std::string(path));
            if (found == files.end())
                return fail("disk", "Not in the test site");
            return found->second;
        };
        s.handlers.call = [this](std::string name, std::string arguments, BridgeReply reply) {
            calls.emplace_back(name, arguments);
            if (name == "echo") {
                reply.answer(arguments);
            } else if (name == "fail") {
                reply.reject("disk");
            } else if (name == "later") {
                workers.emplace_back([reply] { BridgeReply(reply).answer("\"from a worker\""); });
            } else if (name == "twice") {
                reply.reject("first");
                reply.answer("\"second\"");
            } else if (name == "drop") {
                // the last copy of the reply ends here, unanswered
            }
        };
        s.handlers.allow_navigation = [this](std::string_view uri) {
            asked.emplace_back(uri);
            return uri.starts_with("kd://localhost/");
        };
        return s;
    }

    void open(WebWindowSpec s)
    {
        auto window = build_web_window(std::move(s));
        ASSERT_TRUE(window) << window.error().detail;
        built = *window;
        g_signal_connect(built.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED)
                ++*static_cast<int*>(data);
        }), &loads);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(iterate_until([&] { return loads > 0; }));
        load_time = std::chrono::steady_clock::now() - started;
    }

    bool asked_for(const std::string& uri) const
    {
        return std::find(asked.begin(), asked.end(), uri) != asked.end();
    }

    test::TempDir folder;
    std::map<std::string, SchemeAnswer> files;
    std::vector<std::string> served;
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::string> asked;
    std::vector<std::thread> workers;
    WebWindow built;
    int loads = 0;
    std::chrono::steady_clock::duration load_time{};
};

TEST_F(WebViewTest, BridgeAnswersAndRejectsWithPlainStrings)
{
    open(spec());
    std::printf("page loaded in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(load_time).count()));
    EXPECT_EQ(webkit_web_view_get_uri(built.view), std::string("kd://localhost/index.html"));
    EXPECT_EQ(web_view_of(built.window), built.view);
    EXPECT_EQ(web_view_of(nullptr), nullptr);

    // The bridge is the first start script, the others follow in order, and all run before the page.
    EXPECT_EQ(run_in_page(built.view, "return window.__order"), json({"function", "function", "second", "page"}));

    struct Case {
        const char* call;
        json expected; // [resolved?, value or rejection]
    };
    const Case cases[] = {
        {"invoke('echo', {list: [1, 'x'], text: 'ü'})", {true, {{"list", {1, "x"}}, {"text", "ü"}}}},
        {"window.__KD_INVOKE__('echo')", {true, json::object()}}, // no arguments: an empty object
        {"invoke('fail', {})", {false, "disk"}},
        {"invoke('later', {})", {true, "from a worker"}},
        {"invoke('twice', {})", {false, "first"}},
        {"invoke('drop', {})", {false, "No answer"}},
    };
    for (const Case& c : cases) {
        const std::string body = std::string("try { return [true, await ") + c.call
                                 + "]; } catch (e) { return [false, typeof e === 'string' ? e : 'not a string: ' + e]; }";
        EXPECT_EQ(run_in_page(built.view, body), c.expected) << c.call;
    }
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("echo"), std::string(R"({"list":[1,"x"],"text":"ü"})")));
    EXPECT_EQ(calls[1], std::make_pair(std::string("echo"), std::string("{}")));

    // A malformed message straight to the handler is refused without reaching the commands.
    const std::size_t before = calls.size();
    EXPECT_EQ(run_in_page(built.view, "try { await window.webkit.messageHandlers.kd.postMessage({name: 'echo'}); "
                                      "return 'answered'; } catch (e) { return e.message; }"),
              "Malformed call");
    EXPECT_EQ(calls.size(), before);
}

TEST_F(WebViewTest, PolicyHeaderIsEnforcedAndFilesKeepTheirTypes)
{
    open(spec());
    EXPECT_EQ(run_in_page(built.view, "return [window.inlineRan === true, window.fileRan === true]"), json({false, true}));
    ASSERT_TRUE(iterate_until([&] { return run_in_page(built.view, "return window.moduleRan === true") == json(true); }));
    EXPECT_EQ(run_in_page(built.view, "return window.__violations"), json({"script-src-elem"}));

    // fetch() of the page's own files; what is not served fails the request, and so does another host.
    EXPECT_EQ(run_in_page(built.view, "const r = await fetch('/data.json'); "
                                      "return [r.headers.get('content-type'), await r.json()]"),
              json({"application/json", {{"kind", "data"}}}));
    EXPECT_EQ(run_in_page(built.view, "try { await fetch('/missing.png'); return 'served'; } catch (e) { return 'failed'; }"),
              "failed");
    EXPECT_EQ(std::count(served.begin(), served.end(), "/missing.png"), 1);
    const auto requests = served.size();
    EXPECT_EQ(run_in_page(built.view, "try { await fetch('kd://elsewhere/data.json'); return 'served'; } "
                                      "catch (e) { return 'failed'; }"),
              "failed");
    EXPECT_EQ(served.size(), requests);
}

// The program's own policy text, with the site on a loopback server: site pictures load from the three
// folders the policy names and from nowhere else on the site, and the page cannot reach the site itself.
TEST_F(WebViewTest, ProgramPolicyAdmitsSitePicturesOnlyFromItsFolders)
{
    test::HttpServer site;
    const char* const admitted[] = {"/uploads/news/covers/a.png", "/uploads/launcher/b.png", "/launcher/mods/images/c.png"};
    const char* const refused[] = {"/uploads/d.png", "/uploads/news/e.png", "/launcher/mods/f.png", "/g.png"};
    for (const char* path : admitted)
        site.put(path, "x");
    for (const char* path : refused)
        site.put(path, "x");
    site.put("/data.json", "{}");
    files["/index.html"] = {"<!doctype html><html><body><p>site</p></body></html>", "text/html",
                            std::string(app::content_policy(site.base_url()))};
    open(spec());

    std::string list;
    for (const char* path : admitted)
        list += std::string(list.empty() ? "" : ",") + "'" + site.url(path) + "'";
    for (const char* path : refused)
        list += ",'" + site.url(path) + "'";
    // Every picture ends (loaded, or failed for the bad bytes or the policy) before the requests are counted.
    run_in_page(built.view, "await Promise.all([" + list + "].map(src => new Promise(done => {"
                            " const img = new Image(); img.onload = img.onerror = done; img.src = src; })));"
                            "return true");
    EXPECT_EQ(run_in_page(built.view, "try { await fetch('" + site.url("/data.json") + "'); return 'fetched'; } "
                                      "catch (e) { return 'refused'; }"),
              "refused");
    for (const char* path : admitted)
        EXPECT_EQ(site.requests(path).size(), 1u) << path;
    for (const char* path : refused)
        EXPECT_EQ(site.requests(path).size(), 0u) << path;
    EXPECT_EQ(site.requests("/data.json").size(), 0u);
    const json violations = run_in_page(built.view, "return window.__violations");
    ASSERT_TRUE(violations.is_array());
    EXPECT_EQ(std::count(violations.begin(), violations.end(), "img-src"), std::ssize(refused));
    EXPECT_EQ(std::count(violations.begin(), violations.end(), "connect-src"), 1);
}

TEST_F(WebViewTest, NavigationAwayAndNewWindowsAreRefused)
{
    open(spec());
    EXPECT_TRUE(asked_for("kd://localhost/index.html"));
    run_in_page(built.view, "window.marker = 'still here'");

    for (const char* target : {"kd://elsewhere/index.html", "http://127.0.0.1:41999/", "https://localhost/index.html", "data:text/html,<p>x</p>"}) {
        run_in_page(built.view, std::string("location.href = '") + target + "'");
        ASSERT_TRUE(iterate_until([&] { return asked_for(target); })) << target;
    }
    // Were a window opened, this page would be requested.
    files["/other.html"] = {"<!doctype html><p>other</p>", "text/html", strict_policy};

    EXPECT_EQ(run_in_page(built.view, "return window.open('kd://localhost/other.html') === null"), json(true));
    EXPECT_EQ(emissions().creates, 1);
    run_in_page(built.view, "document.getElementById('blank').click()");
    ASSERT_TRUE(iterate_until([] {
        for (const auto& [type, uri] : emissions().decisions)
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri == "kd://localhost/other.html")
                return true;
        return false;
    }));
    EXPECT_EQ(emissions().creates, 1);

    // The page stayed where it was, and no window was made.
    EXPECT_EQ(run_in_page(built.view, "return window.marker"), "still here");
    EXPECT_EQ(webkit_web_view_get_uri(built.view), std::string("kd://localhost/index.html"));
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 1u);
    g_list_free(toplevels);
    EXPECT_EQ(std::count(served.begin(), served.end(), "/other.html"), 0);
}

TEST_F(WebViewTest, WindowHasItsFixedAttributes)
{
    open(spec());
    GtkWindow* window = built.window;
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_TRUE(window_size_pinned(window)); // the player cannot resize it
    EXPECT_STREQ(gtk_window_get_title(window), "Test page");
    EXPECT_STREQ(gtk_window_get_role(window), "main");
    GdkRGBA background{};
    webkit_web_view_get_background_color(built.view, &background);
    EXPECT_EQ(std::lround(background.red * 255), 0x0e);
    EXPECT_EQ(std::lround(background.green * 255), 0x0c);
    EXPECT_EQ(std::lround(background.blue * 255), 0x0e);
    EXPECT_EQ(background.alpha, 1.0);

    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(iterate_until([&] {
        GtkAllocation area{};
        gtk_widget_get_allocation(GTK_WIDGET(built.view), &area);
        return gtk_widget_get_mapped(GTK_WIDGET(window)) && area.width == 640 && area.height == 400;
    }));
    // Centred on the 1920 × 1080 screen.
    int x = 0;
    int y = 0;
    ASSERT_TRUE(iterate_until([&] {
        gtk_window_get_position(window, &x, &y);
        return x == (1920 - 640) / 2 && y == (1080 - 400) / 2;
    })) << x << "," << y;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "profile"));
}

// A page that is slow to draw once it is shown (a hero to build, say): the window comes onto the screen
// only after the page has drawn its first frame in it, for the first showing and after a hide alike.
TEST_F(WebViewTest, ShownWindowAppearsOnlyWithAFrameOfItsPage)
{
    files["/index.html"] = {"<!doctype html><body style='margin:0;background:#123'><script>"
                            "document.addEventListener('visibilitychange', () => {"
                            "  if (document.hidden) return;"
                            "  window.firstFrame = 0;"
                            "  const t = Date.now(); while (Date.now() - t < 400);"
                            "  requestAnimationFrame(() => window.firstFrame = Date.now());"
                            "});</script></body>",
                            "text/html", std::nullopt};
    open(spec());
    GtkDesktop desktop;
    desktop.set_main_window(built.window);
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first showing" : "shown again");
        ASSERT_TRUE(desktop.set_position({200, 150}));
        ASSERT_TRUE(desktop.show());
        int x = -1;
        int y = -1;
        ASSERT_TRUE(iterate_until([&] {
            GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(built.window));
            if (!native || !gtk_widget_get_mapped(GTK_WIDGET(built.window)))
                return false;
            gdk_window_get_origin(native, &x, &y);
            return x >= 0 && y >= 0;
        }));
        const auto placed = now_ms();
        EXPECT_EQ(x, 200);
        EXPECT_EQ(y, 150);
        json frame;
        ASSERT_TRUE(iterate_until([&] {
            frame = run_in_page(built.view, "return window.firstFrame || 0");
            return frame.is_number() && frame.get<long long>() > 0;
        }));
        EXPECT_LE(frame.get<long long>(), placed) << "the window was on the screen before its page drew";
        ASSERT_TRUE(desktop.hide());
        ASSERT_TRUE(iterate_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(built.window)); }));
        ASSERT_TRUE(iterate_until([&] { return run_in_page(built.view, "return document.hidden") == json(true); }));
    }
    desktop.set_main_window(nullptr);
}

// Switching between the compact and the expanded layout: the window shows its own background, never the
// old layout cropped to the new size, until the page has drawn at the new size.
TEST_F(WebViewTest, ResizedWindowShowsNoFrameOfTheOldSize)
{
    open(spec());
    GtkDesktop desktop;
    desktop.set_main_window(built.window);
    ASSERT_TRUE(desktop.show());
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_opacity(GTK_WIDGET(built.view)) == 1.0 && *desktop.visible(); }));
    for (const Size size : {Size{508, 696}, Size{1240, 748}}) {
        SCOPED_TRACE(size.width);
        ASSERT_TRUE(desktop.set_size(size));
        EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(built.view)), 0.0);
        // Well within the time limit after which the window shows whatever the page has drawn.
        ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_opacity(GTK_WIDGET(built.view)) == 1.0; }, 1000ms));
        EXPECT_EQ(run_in_page(built.view, "return [innerWidth, innerHeight]"), json({size.width, size.height}));
    }
    // The same size again changes nothing.
    ASSERT_TRUE(desktop.set_size({1240, 748}));
    EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(built.view)), 1.0);
    desktop.set_main_window(nullptr);
}

// GTK's tooltip window, while one is shown.
bool tooltip_shown()
{
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item; item = item->next)
        shown = shown || (g_strcmp0(G_OBJECT_TYPE_NAME(item->data), "GtkTooltipWindow") == 0
                          && gtk_widget_get_mapped(GTK_WIDGET(item->data)));
    g_list_free(windows);
    return shown;
}

int xdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments).c_str());
}

// A click that opens a dialog leaves the pointer resting where the button was: its tooltip must not
// stand over the dialog, and shows again once the pointer moves on.
TEST_F(WebViewTest, TooltipsWaitForThePointerToMoveAfterAClick)
{
    files["/index.html"] = {"<!doctype html><body style='margin:0'><button title='Settings' "
                            "style='width:640px;height:400px'>x</button></body>",
                            "text/html", std::nullopt};
    open(spec());
    gtk_widget_show(GTK_WIDGET(built.window));
    int x = 0;
    int y = 0;
    ASSERT_TRUE(iterate_until([&] {
        gtk_window_get_position(built.window, &x, &y);
        return gtk_widget_get_mapped(GTK_WIDGET(built.window)) && x > 0;
    }));
    // The click comes after the tooltip showed, or at once, before its delay has run out.
    for (const bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "click at once" : "click after the tooltip");
        const int shift = at_once ? 40 : 0;
        const std::string inside = std::to_string(x + 320 + shift) + " " + std::to_string(y + 200 + shift);
        ASSERT_EQ(xdotool("mousemove " + inside), 0);
        if (!at_once)
            ASSERT_TRUE(iterate_until([] { return tooltip_shown(); })) << "no tooltip over the button";
        ASSERT_EQ(xdotool("click 1"), 0);
        ASSERT_TRUE(iterate_until([] { return !tooltip_shown(); }));
        EXPECT_FALSE(iterate_until([] { return tooltip_shown(); }, 1500ms)) << "a tooltip under a resting pointer";

        ASSERT_EQ(xdotool("mousemove " + std::to_string(x + 360 + shift) + " " + std::to_string(y + 240 + shift)), 0);
        EXPECT_TRUE(iterate_until([] { return tooltip_shown(); })) << "no tooltip after the pointer moved";
        ASSERT_EQ(xdotool("mousemove 0 0"), 0);
        ASSERT_TRUE(iterate_until([] { return !tooltip_shown(); }));
    }
    ASSERT_EQ(xdotool("mousemove 0 0"), 0);
}

// The compact layout on a 720-line screen asks for 508 × 696: the window on the display takes exactly
// that, below the web view's own natural width.
TEST_F(WebViewTest, FixedWindowTakesEverySizeItIsGiven)
{
    // A stage wider than the window, as the page's is before it scales it down: the view's natural width.
    files["/index.html"] = {"<!doctype html><body style='margin:0'><div style='width:900px;height:10px'></div></body>",
                            "text/html", std::nullopt};
    open(spec());
    GtkDesktop desktop;
    desktop.set_main_window(built.window);
    ASSERT_TRUE(desktop.show());
    for (const Size size : {Size{1240, 748}, Size{508, 696}, Size{543, 696}, Size{1154, 696}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(desktop.set_size(size));
        GdkWindow* native = nullptr;
        int width = 0;
        int height = 0;
        EXPECT_TRUE(iterate_until([&] {
            native = gtk_widget_get_window(GTK_WIDGET(built.window));
            if (!native || !gtk_widget_get_mapped(GTK_WIDGET(built.window)))
                return false;
            gdk_window_get_geometry(native, nullptr, nullptr, &width, &height);
            return width == size.width && height == size.height;
        })) << width << "x" << height;
        EXPECT_TRUE(iterate_until([&] {
            return run_in_page(built.view, "return [innerWidth, innerHeight]") == json({size.width, size.height});
        }));
    }
    desktop.set_main_window(nullptr);
}

TEST_F(WebViewTest, OffscreenWindowRunsItsPageLikeAShownOne)
{
    WebWindowSpec s = spec(true);
    s.visible = true;
    open(std::move(s));
    EXPECT_TRUE(GTK_IS_OFFSCREEN_WINDOW(built.window));
    // Animation frames run only in a page that is painted.
    EXPECT_EQ(run_in_page(built.view, "return await new Promise(r => requestAnimationFrame(() => r(document.visibilityState)))"),
              "visible");

    // The window operations of the layout act on it as on a window of the display.
    GtkDesktop desktop;
    desktop.set_main_window(built.window);
    auto monitor = desktop.current_monitor();
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(*monitor);
    EXPECT_EQ((*monitor)->work_area.width, 1920);
    ASSERT_TRUE(desktop.set_size({1100, 660}));
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(built.view, "return [innerWidth, innerHeight]") == json({1100, 660});
    }));
    EXPECT_TRUE(*desktop.visible());

    // The size read back is the one it took at once, also when it is held wider than asked.
    gtk_widget_set_size_request(GTK_WIDGET(built.view), 620, -1);
    const std::pair<Size, Size> cases[] = {{{543, 696}, {620, 696}}, {{700, 500}, {700, 500}}};
    for (const auto& [asked, taken] : cases) {
        SCOPED_TRACE(std::to_string(asked.width) + "x" + std::to_string(asked.height));
        ASSERT_TRUE(desktop.set_size(asked));
        auto size = desktop.outer_size();
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, taken.width);
        EXPECT_EQ(size->height, taken.height);
    }
    desktop.set_main_window(nullptr);
}

TEST_F(WebViewTest, DesktopRunsScriptsInThePageAndAsksTheCloseRule)
{
    open(spec());
    GtkDesktop desktop;
    EXPECT_FALSE(desktop.run_page_script("window.x = 1"));
    desktop.set_main_window(built.window);
    ASSERT_TRUE(desktop.run_page_script("window.fromDesktop = 'tray'"));
    ASSERT_TRUE(iterate_until([&] { return run_in_page(built.view, "return window.fromDesktop || null") == json("tray"); }));

    bool destroyed = false;
    g_signal_connect(built.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        *static_cast<bool*>(data) = true;
    }), &destroyed);
    int asked = 0;
    bool allow = false;
    ASSERT_TRUE(desktop.set_close_handler([&] {
        ++asked;
        return allow;
    }));
    // Hidden, never shown: the close still reaches the rule.
    ASSERT_TRUE(desktop.request_close());
    ASSERT_TRUE(iterate_until([&] { return asked == 1; }));
    EXPECT_FALSE(destroyed);
    allow = true;
    ASSERT_TRUE(desktop.request_close());
    ASSERT_TRUE(iterate_until([&] { return destroyed; }));
    EXPECT_EQ(asked, 2);
    desktop.set_main_window(nullptr);
    built = {};
}

TEST_F(WebViewTest, CloseRuleThatFailsLetsTheWindowClose)
{
    open(spec());
    GtkDesktop desktop;
    desktop.set_main_window(built.window);
    bool destroyed = false;
    g_signal_connect(built.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        *static_cast<bool*>(data) = true;
    }), &destroyed);
    ASSERT_TRUE(desktop.set_close_handler([]() -> bool { throw std::runtime_error("rule failed"); }));
    ASSERT_TRUE(desktop.request_close());
    ASSERT_TRUE(iterate_until([&] { return destroyed; }));
    desktop.set_main_window(nullptr);
    built = {};
}

// The web processes this test program started (WebKit names its page process so).
std::vector<pid_t> web_processes()
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        pid_t parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()
            && comm.starts_with("WebKitWebProces"))
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

TEST_F(WebViewTest, APageWhoseProcessDiesIsLoadedAgain)
{
    open(spec());
    ASSERT_TRUE(run_in_page(built.view, "window.marker = 1; return 1") == json(1));
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
        ::kill(pid, SIGKILL);
    // A new web process loads the page again: the old page's globals are gone, scripts run once more.
    ASSERT_TRUE(iterate_until([&] { return loads >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(run_in_page(built.view, "return window.marker === undefined"), json(true));
}

TEST(SoftwareGl, RendererTextsOfProcessorRasterizersAreTold)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Google SwiftShader", true},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true},
        {"Software Rasterizer", true},
        {"Microsoft Basic Render Driver", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(is_software_renderer(renderer), software) << renderer;
}

// Xvfb has no GPU: its GL, when it offers any, is Mesa's software rasterizer, and no GL counts as software.
TEST(SoftwareGl, TheVirtualDisplaysGlIsSoftware)
{
    const auto renderer = display_gl_renderer();
    if (renderer)
        EXPECT_TRUE(is_software_renderer(*renderer)) << *renderer;
    EXPECT_TRUE(software_gl());
}

// The early probe asks the X server over a connection of its own from another thread: it must find the
// GL that GDK finds on the same display.
TEST(SoftwareGl, AThreadsOwnConnectionFindsTheGlGdkFinds)
{
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    const std::string name = gdk_display_get_name(display);
    std::optional<std::string> from_thread;
    std::thread([&] { from_thread = x_display_gl_renderer(name); }).join();
    EXPECT_EQ(from_thread, display_gl_renderer());
    EXPECT_EQ(x_display_gl_renderer(name + "-no-such-display"), std::nullopt);
}

TEST_F(WebViewTest, OnlyAnAcceleratedViewMayUseGl)
{
    // software: none, or the answer of the question asked just before the page loads.
    struct Case {
        bool accelerated;
        std::optional<bool> software;
        bool without_gl;
    };
    const Case cases[] = {
        {true, std::nullopt, false},
        {false, std::nullopt, true},
        {true, false, false},
        {true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accelerated << " " << c.software.value_or(-1));
        WebWindowSpec s = spec();
        s.accelerated = c.accelerated;
        int asked = 0;
        if (c.software) {
            s.software_paint = [&asked, answer = *c.software] { return ++asked, answer; };
            s.software_scripts = {"window.__software = window.__order.slice();"};
        }
        open(std::move(s));
        const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(built.view));
        EXPECT_EQ(policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, c.without_gl);
        EXPECT_EQ(asked, c.software ? 1 : 0);
        // The first document already ran the software scripts, after the others.
        EXPECT_EQ(run_in_page(built.view, "return window.__software ?? null"),
                  c.software.value_or(false) ? json({"function", "function", "second"}) : json(nullptr));
        gtk_widget_destroy(GTK_WIDGET(built.window));
        built = {};
        loads = 0;
    }
}

} // namespace
} // namespace kd::platform
