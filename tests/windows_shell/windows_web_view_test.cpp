// The WebView2 host against the fake runtime (tests/support/fake_webview2), which calls the host's handlers the
// way the runtime does: the page's files, the bridge, the navigation and new-window rules, the start scripts.
#include "platform/windows/windows_web_view.h"

#include "common/text_keys.h"
#include "platform/windows/web_view_environment.h"
#include "fake_webview2_control.h"
#include "main/main_window.h"
#include "support/temp_dir.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kd::platform {
namespace {

namespace fs = std::filesystem;

// KD_FAKE_WEBVIEW2 is a narrow string. Read as char8_t, it is converted to a path as UTF-8 and not
// through the ANSI code page, so a build folder with non-ASCII letters still resolves.
const fs::path fake_runtime = fs::path(std::u8string(reinterpret_cast<const char8_t*>(KD_FAKE_WEBVIEW2)));
constexpr const wchar_t* page = L"https://kd.invalid/index.html";

// Measures first, then fills. The source length is passed explicitly, so no terminator is counted
// and the result holds exactly the converted bytes.
std::string utf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a source length of zero as an error, so empty text never reaches
    // it.
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The fake's control functions, from the module the host loads.
struct FakeRuntime {
    // Loading a path that the process already has loaded gives the same module, so these functions
    // act on the very state the host's views use. The handle is not freed, which keeps the
    // function pointers valid for the rest of the run.
    explicit FakeRuntime(const fs::path& path = fake_runtime) : module(::LoadLibraryW(path.c_str())) { }
    // Must stay declared before the function pointers: members are initialised in declaration
    // order, and get() reads the module for each of them.
    HMODULE module;
    template<typename F>
    F get(const char* name) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
    KdFakeEventCount event_count = get<KdFakeEventCount>("kdfake_event_count");
    KdFakeEvent event = get<KdFakeEvent>("kdfake_event");
    KdFakeReset reset = get<KdFakeReset>("kdfake_reset");
    KdFakeViews views = get<KdFakeViews>("kdfake_views");
    KdFakeDataFolder data_folder = get<KdFakeDataFolder>("kdfake_data_folder");
    KdFakeBackground background = get<KdFakeBackground>("kdfake_background");
    KdFakeBounds bounds = get<KdFakeBounds>("kdfake_bounds");
    KdFakeVisible visible = get<KdFakeVisible>("kdfake_visible");
    KdFakeSetting setting = get<KdFakeSetting>("kdfake_setting");
    KdFakeRequest request = get<KdFakeRequest>("kdfake_request");
    KdFakeNavigate navigate = get<KdFakeNavigate>("kdfake_navigate");
    KdFakeNewWindow new_window = get<KdFakeNewWindow>("kdfake_new_window");
    KdFakeMessage message = get<KdFakeMessage>("kdfake_message");
    KdFakeProcessFailed process_failed = get<KdFakeProcessFailed>("kdfake_process_failed");

    // The host's requests of the runtime, in order.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < event_count(); ++i) {
            // The first call asks for the length alone. The buffer takes one character more for
            // the terminator, and the length returned by the second call trims it off again.
            std::wstring text(event(i, nullptr, 0) + 1, L'\0');
            text.resize(event(i, text.data(), int(text.size())));
            out.push_back(utf8(text));
        }
        return out;
    }
    // The events that start with the word, without it.
    std::vector<std::string> events(const std::string& word) const
    {
        std::vector<std::string> out;
        for (const std::string& event : events())
            if (event.starts_with(word + " "))
                out.push_back(event.substr(word.size() + 1));
            else if (event == word)
                out.emplace_back();
        return out;
    }
    std::vector<nlohmann::json> posted() const
    {
        // Parsed so that tests compare values and not text: the order of keys does not matter. A
        // posted text that is not JSON throws here and fails the test.
        std::vector<nlohmann::json> out;
        for (const std::string& text : events("post"))
            out.push_back(nlohmann::json::parse(text));
        return out;
    }
};

// Runs the thread's message loop until the condition holds or a limit only a hang reaches.
template<typename Condition>
bool pump_until(Condition condition)
{
    // In milliseconds, so 20 seconds.
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    while (!condition()) {
        if (::GetTickCount64() > deadline)
            return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // The condition is checked again because the messages just dispatched may have met it, and
        // waiting then would waste time. New input ends the wait at once. The 100 ms cap lets a
        // condition that changes without a message be noticed too.
        if (!condition())
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return true;
}

// Drains what is queued now (completions the fake posted).
void pump()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// A bridge call as the host handed it over. Holding the reply keeps the call open; when its last
// copy goes without an answer, the page is sent "No answer".
struct Call {
    std::string name;
    std::string arguments;
    BridgeReply reply;
};

// The fake's state belongs to its module and outlives a test, so it is reset on both sides of each
// one. The handlers made by spec() capture the fixture, which therefore has to outlive the view.
class WindowsWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything else, because the reset on the next line is already a pointer
        // looked up in this module.
        ASSERT_NE(fake.module, nullptr) << fake_runtime;
        fake.reset(S_OK);
        window = ::CreateWindowExW(0, L"STATIC", L"web view", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the view goes while its parent window still exists, then the queued
        // completions run, and only then is the fake's record cleared. Replies still held in calls
        // are released later, with the fixture, when the view is already gone.
        view.reset();
        pump();
        fake.reset(S_OK);
        ::DestroyWindow(window);
    }

    // A spec that works as it stands; tests change single fields. Its two start scripts and the
    // bridge script make three "script" events for each view created.
    WindowsWebViewSpec spec()
    {
        WindowsWebViewSpec made;
        made.page = "index.html";
        made.background[0] = 0x0e;
        made.background[1] = 0x0c;
        made.background[2] = 0x0e;
        made.start_scripts = {"window.__KD_TEST__=false;", "window.__KD_RACE__='MOrc';"};
        made.data_folder = data / "profile";
        made.handlers.serve = [this](std::string_view path) -> Result<SchemeAnswer> {
            served.emplace_back(path);
            if (path == "/index.html")
                return SchemeAnswer{"<!doctype html><title>kd</title>", "text/html", "default-src 'self'"};
            if (path == "/assets/app.js")
                return SchemeAnswer{"export{}", "text/javascript", std::nullopt};
            // The host turns this failure into a 404 with an empty body.
            return fail(keys::disk, "Not found");
        };
        // Nothing is answered here. The call stays open until the test uses or drops the stored
        // reply, which lets tests choose the order and the thread of the answers.
        made.handlers.call = [this](std::string name, std::string arguments, BridgeReply reply) {
            calls.push_back(Call{std::move(name), std::move(arguments), std::move(reply)});
        };
        // The shell's real rule and not a stub, so the navigation test covers the rule and the
        // host's use of it together.
        made.handlers.allow_navigation = [](std::string_view uri) { return app::allow_navigation(uri); };
        return made;
    }

    // Creates the view and runs the loop until the runtime asked for the page.
    void create(WindowsWebViewSpec with)
    {
        // The callback writes to this local by reference, so the function has to stay in its loop
        // until the callback has run. Callers wrap create() in ASSERT_NO_FATAL_FAILURE, since a
        // failed ASSERT in here returns from this function alone and not from the test.
        bool called = false;
        create_web_view(window, WebRuntime{.version = {}, .loader = fake_runtime}, std::move(with),
                        [&](Result<std::unique_ptr<WindowsWebView>> made) {
                            called = true;
                            if (made)
                                view = std::move(made).value();
                            else
                                failure = made.error();
                        });
        EXPECT_FALSE(called) << "the outcome comes from the message loop";
        ASSERT_TRUE(pump_until([&] { return called; }));
        ASSERT_TRUE(view) << failure.detail;
        // Waiting for the first request means the scripts and the navigation are done when a test
        // begins. It also means served already holds "/index.html" by then.
        ASSERT_TRUE(pump_until([&] { return !served.empty(); }));
    }

    void message(const std::wstring& source, const std::string& json)
    {
        fake.message(source.c_str(), std::wstring(json.begin(), json.end()).c_str());
    }

    FakeRuntime fake;
    test::TempDir data;
    HWND window = nullptr;
    std::unique_ptr<WindowsWebView> view;
    // Set only when create() is handed an error, to give its assertion a reason to print.
    Error failure;
    std::vector<std::string> served;
    std::vector<Call> calls;
};

TEST_F(WindowsWebViewTest, TheViewFillsTheWindowInItsColourWithoutTheBrowsersExtras)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    wchar_t folder[MAX_PATH] = {};
    fake.data_folder(folder, MAX_PATH);
    EXPECT_EQ(fs::path(folder), data / "profile");
    EXPECT_TRUE(fs::is_directory(data / "profile"));

    // The runtime's colour has alpha first, then red, green and blue: an opaque 0xff followed by
    // the three bytes of the spec.
    BYTE colour[4] = {};
    fake.background(colour);
    EXPECT_EQ((std::vector<int>{colour[0], colour[1], colour[2], colour[3]}), (std::vector<int>{0xff, 0x0e, 0x0c, 0x0e}));
    EXPECT_EQ(fake.visible(), 1);
    for (int setting : {0, 1, 2}) // status bar, dev tools, context menus
        EXPECT_EQ(fake.setting(setting), 0) << setting;

    RECT client{};
    ::GetClientRect(window, &client);
    RECT bounds{};
    fake.bounds(&bounds);
    EXPECT_TRUE(::EqualRect(&bounds, &client));
    ::SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
    // Frame and caption make the client area smaller than the 900 by 700 window, so the expected
    // bounds are read back from the window and not taken from those numbers.
    view->fit();
    ::GetClientRect(window, &client);
    fake.bounds(&bounds);
    EXPECT_TRUE(::EqualRect(&bounds, &client));
}

TEST_F(WindowsWebViewTest, StartScriptsComeBridgeFirstInOrderBeforeThePage)
{
    WindowsWebViewSpec with = spec();
    // Copied before the spec is moved into create(), which leaves nothing to compare with
    // afterwards.
    const std::vector<std::string> own = with.start_scripts;
    ASSERT_NO_FATAL_FAILURE(create(std::move(with)));
    std::vector<std::string> expected{web_message_bridge_script()};
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(fake.events("script"), expected);
    const std::vector<std::string> events = fake.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "navigate https://kd.invalid/index.html"); // after every script was taken
    EXPECT_EQ(fake.events("filter"), std::vector<std::string>{"https://kd.invalid/*"});
    EXPECT_EQ(served, std::vector<std::string>{"/index.html"});
}

TEST_F(WindowsWebViewTest, ThePagesFilesComeFromTheTableOnItsOriginOnly)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    struct Case {
        const wchar_t* uri;
        const wchar_t* method;
        bool intercepted;
        int status; // 0: not answered by the host
        const char* body;
        const wchar_t* headers;
    };
    const std::vector<Case> cases = {
        {page, L"GET", true, 200, "<!doctype html><title>kd</title>",
         L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'"},
        {L"https://kd.invalid/assets/app.js?v=2#top", L"GET", true, 200, "export{}", L"Content-Type: text/javascript"},
        {L"https://kd.invalid/missing.png", L"GET", true, 404, "", L""},
        {page, L"POST", true, 405, "", L"Allow: GET"},
        {L"https://kd.invalid.example/index.html", L"GET", false, 0, "", L""},
        {L"https://example.com/index.html", L"GET", false, 0, "", L""},
        {L"kd://localhost/index.html", L"GET", false, 0, "", L""},
    };
    for (const Case& c : cases) {
        // With 0 the fake applies the host's filter, as the runtime does; with 1 it calls the
        // handler whatever the filter says, so the handler's own check of the address is tested as
        // well.
        for (int unfiltered : {0, 1}) {
            KdFakeResponse response{};
            fake.request(c.uri, c.method, unfiltered, &response);
            EXPECT_EQ(response.intercepted != 0, c.intercepted) << utf8(c.uri);
            if (!c.intercepted && !unfiltered)
                continue;
            // A foreign address that reaches the handler anyway is left alone: the host serves none.
            EXPECT_EQ(response.answered ? response.status : 0, c.status) << utf8(c.uri) << " " << utf8(c.method);
            EXPECT_EQ(std::string(response.body, response.body_size), c.body) << utf8(c.uri);
            EXPECT_EQ(std::wstring(response.headers), c.headers) << utf8(c.uri);
        }
    }
    // One request from create(), then two for each GET on the page's origin, one per value of
    // unfiltered: 1 + 2 + 2 + 2 = 7. The POST and the foreign addresses add nothing.
    EXPECT_EQ(served, (std::vector<std::string>{"/index.html", "/index.html", "/index.html", "/assets/app.js",
                                                "/assets/app.js", "/missing.png", "/missing.png"}));
}

TEST_F(WindowsWebViewTest, EveryBridgeCallGetsOneOutcome)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    // A call is an array of number, name and arguments, where the arguments are JSON text inside a
    // string. The host unwraps that string once and passes the text on unparsed, so the handler
    // sees {"a":1}.
    message(page, R"([1,"first","{\"a\":1}"])");
    message(page, R"([2,"second","null"])");
    message(page, R"([3,"third","{}"])");
    message(page, R"([4,"fourth","{}"])");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "first");
    EXPECT_EQ(calls[0].arguments, R"({"a":1})");
    EXPECT_EQ(calls[1].arguments, "null");

    calls[0].reply.answer(R"({"ok":true})");
    calls[0].reply.answer("2");            // a second answer is dropped
    calls[1].reply.reject("Disk is full"); // one string
    calls[1].reply.answer("3");
    // The worker answers through its own copy of the reply. Joining it first proves the order
    // below: its answer was given before the fourth call was dropped, yet is posted after it.
    std::thread worker([reply = calls[2].reply]() mutable { reply.answer("[1,2]"); });
    worker.join();
    calls.erase(calls.begin() + 3); // the last copy of the fourth ends unanswered
    // Reaching four is not enough, so the pump that follows drains the queue: a fifth message,
    // such as one of the dropped second answers, would then show in the comparison.
    ASSERT_TRUE(pump_until([&] { return fake.posted().size() == 4; }));
    pump();
    const std::vector<nlohmann::json> expected = {
        {{"id", 1}, {"answer", R"({"ok":true})"}},
        {{"id", 2}, {"error", "Disk is full"}},
        {{"id", 4}, {"error", "No answer"}},
        {{"id", 3}, {"answer", "[1,2]"}}, // the worker's answer waits for the main thread's loop
    };
    EXPECT_EQ(fake.posted(), expected);
}

TEST_F(WindowsWebViewTest, OnlyThePageOfItsOriginReachesTheBridge)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    struct Case {
        const wchar_t* source;
        const char* json;
        std::optional<nlohmann::json> posted; // none: nothing goes back
    };
    const std::vector<Case> cases = {
        {L"https://evil.example/index.html", R"([1,"first","{}"])", std::nullopt},
        {L"https://kd.invalid.example/", R"([1,"first","{}"])", std::nullopt},
        {L"kd://localhost/index.html", R"([1,"first","{}"])", std::nullopt},
        {page, R"({"name":"first"})", std::nullopt}, // no call number to answer
        {page, R"([1,"first"])", nlohmann::json{{"id", 1}, {"error", "Malformed call"}}},
        {page, R"([2,"first",{"a":1}])", nlohmann::json{{"id", 2}, {"error", "Malformed call"}}},
        {page, "not json", std::nullopt},
    };
    for (const Case& c : cases) {
        // The fake's record grows from case to case, so each case is measured against the count
        // just before it.
        const std::size_t before = fake.posted().size();
        message(c.source, c.json);
        pump();
        const auto posted = fake.posted();
        if (c.posted) {
            ASSERT_EQ(posted.size(), before + 1) << c.json;
            EXPECT_EQ(posted.back(), *c.posted);
        } else {
            EXPECT_EQ(posted.size(), before) << utf8(c.source) << " " << c.json;
        }
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(WindowsWebViewTest, AnAnswerForAnEarlierDocumentIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    message(page, R"([1,"first","{}"])");
    message(page, R"([2,"second","{}"])");
    // Both calls come from the first document. One is answered before the page loads again and one
    // after, so the reload is the only difference between them.
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(fake.navigate(L"https://example.com/", 0), 1); // refused: the document stays
    calls[0].reply.answer("1");
    ASSERT_EQ(fake.navigate(L"https://kd.invalid/index.html", 0), 0); // the page loads again, numbering afresh
    // The new document may already use number 2 for a call of its own, and a late answer to the
    // old one would settle the wrong call. So only the answer to number 1 is posted.
    calls[1].reply.answer("2");
    pump();
    EXPECT_EQ(fake.posted(), (std::vector<nlohmann::json>{{{"id", 1}, {"answer", "1"}}}));
}

TEST_F(WindowsWebViewTest, TheViewGoesNowhereButItsOriginAndOpensNoWindow)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    struct Case {
        const wchar_t* uri;
        bool allowed;
    };
    // The refused addresses near the origin each differ in one part: the port, the scheme or the
    // end of the host name. The loop tries them in the main document and in a frame, and the fake
    // returns 0 for a navigation that goes ahead.
    const std::vector<Case> cases = {
        {page, true},
        {L"https://kd.invalid/", true},
        {L"https://kd.invalid/settings.html?tab=1#top", true},
        {L"https://kd.invalid:8443/index.html", false},
        {L"http://kd.invalid/index.html", false},
        {L"https://kd.invalid.example/index.html", false},
        {L"https://example.com/", false},
        {L"kd://localhost/index.html", false},
        {L"about:blank", false},
        {L"javascript:alert(1)", false},
        {L"file:///C:/windows/win.ini", false},
    };
    for (const Case& c : cases)
        for (int frame : {0, 1})
            EXPECT_EQ(fake.navigate(c.uri, frame) == 0, c.allowed) << utf8(c.uri) << " frame " << frame;
    // The shell's rule and the view's origin are one.
    EXPECT_EQ(std::string(default_web_view_origin), std::string(app::page_scheme) + "://" + std::string(app::page_host));

    for (const wchar_t* uri : {page, L"https://example.com/"}) {
        // Starts at a value the fake does not report, so the 0 expected below shows that it was
        // really written. The page's own address is refused a window just like a foreign one.
        int gave_window = -1;
        EXPECT_EQ(fake.new_window(uri, &gave_window), 1) << utf8(uri);
        EXPECT_EQ(gave_window, 0) << utf8(uri);
    }
}

TEST_F(WindowsWebViewTest, ScriptsRunInThePage)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    ASSERT_TRUE(view->run_script("window.kdTray&&window.kdTray('show')"));
    EXPECT_EQ(fake.events("execute"), std::vector<std::string>{"window.kdTray&&window.kdTray('show')"});
    pump(); // its completion ends quietly
}

TEST_F(WindowsWebViewTest, AFailedWebProcessLoadsThePageAgain)
{
    ASSERT_NO_FATAL_FAILURE(create(spec()));
    fake.process_failed(1); // the page's process ended
    fake.process_failed(2); // it hangs
    // Both failures are met inside the existing view, which is why the count of views stays at 1
    // and no second "navigate" is recorded for them.
    EXPECT_EQ(fake.events("reload").size(), 2u);
    EXPECT_EQ(fake.views(), 1);

    // Emptied so that the wait below sees the request of the new view and not the one left from
    // create().
    served.clear();
    fake.process_failed(0); // the browser process, and the view with it
    ASSERT_TRUE(pump_until([&] { return fake.views() == 2 && !served.empty(); }));
    EXPECT_EQ(fake.events("close").size(), 1u);
    EXPECT_EQ(fake.events("navigate").size(), 2u);
    EXPECT_EQ(fake.events("script").size(), 6u); // the bridge and both scripts, again
    // The new view answers the page as the first did.
    message(page, R"([1,"first","{}"])");
    ASSERT_EQ(calls.size(), 1u);
    calls[0].reply.answer("true");
    EXPECT_EQ(fake.posted(), (std::vector<nlohmann::json>{{{"id", 1}, {"answer", "true"}}}));
}

TEST_F(WindowsWebViewTest, AViewThatCannotBeMadeFailsItsCreation)
{
    // A plain file where a folder is needed: "file/profile" cannot be created beneath it, whatever
    // rights the test runs with.
    test::write_file(data / "file", "in the way");
    struct Case {
        const char* what;
        HRESULT environment_failure;
        fs::path data_folder;
    };
    const std::vector<Case> cases = {
        {"the runtime does not start", E_ACCESSDENIED, data / "profile"},
        {"its data folder cannot be made", S_OK, data / "file" / "profile"},
    };
    for (const Case& c : cases) {
        // The value given to reset is the result with which the fake then answers the creation of
        // its environment; S_OK lets it succeed.
        fake.reset(c.environment_failure);
        WindowsWebViewSpec with = spec();
        with.data_folder = c.data_folder;
        // Empty until the callback runs, which keeps "not called yet" apart from "called with an
        // error".
        std::optional<Result<std::unique_ptr<WindowsWebView>>> outcome;
        create_web_view(window, WebRuntime{.version = {}, .loader = fake_runtime}, std::move(with),
                        [&](Result<std::unique_ptr<WindowsWebView>> made) { outcome.emplace(std::move(made)); });
        ASSERT_TRUE(pump_until([&] { return outcome.has_value(); })) << c.what;
        ASSERT_FALSE(*outcome) << c.what;
        EXPECT_EQ(outcome->error().key, keys::disk) << c.what;
        EXPECT_EQ(fake.views(), 0) << c.what;
    }
}

TEST_F(WindowsWebViewTest, WithoutTheLoaderTheInstalledRuntimeStartsFromItsClientDll)
{
    // The runtime as its installer leaves it: the folder of its web view files in the per-user state key.
    const fs::path files = data / "EdgeWebView" / "Application" / "120.0.2210.91" / "EBWebView";
    fs::create_directories(files / "x64");
    // A copy under another path is loaded as a module of its own, with its own state. That is how
    // the test tells the installed runtime from the fake that the other tests load directly.
    fs::copy_file(fake_runtime, files / "x64" / "EmbeddedBrowserWebView.dll");
    const std::wstring key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    const std::wstring folder = files.wstring();
    // The size is in bytes and includes the terminator, as REG_SZ data requires. The call also
    // creates the key where it does not exist yet.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"EBWebView", REG_SZ, folder.c_str(),
                  DWORD((folder.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    EXPECT_EQ(evergreen_client_dll(), std::optional<Path>(files / "x64" / "EmbeddedBrowserWebView.dll"));

    // Loaded ahead of the host so that its record can be reset first; the host then gets this same
    // module when it loads the DLL by that path.
    FakeRuntime installed(files / "x64" / "EmbeddedBrowserWebView.dll");
    ASSERT_NE(installed.module, nullptr);
    installed.reset(S_OK);
    bool called = false;
    create_web_view(window, WebRuntime{.version = "120.0.2210.91", .loader = std::nullopt}, spec(),
                    [&](Result<std::unique_ptr<WindowsWebView>> made) {
                        called = true;
                        if (made)
                            view = std::move(made).value();
                    });
    // EXPECT and not ASSERT: a timeout must not leave the function before the registry key is
    // deleted, or later runs would find a runtime in a folder of this test.
    EXPECT_TRUE(pump_until([&] { return called && !served.empty(); }));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
    ASSERT_TRUE(view);
    const std::vector<std::string> events = installed.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "internal 1 0"); // the installed runtime, joining a running browser of the folder
    EXPECT_EQ(events[1], "options 86.0.616.0");
    EXPECT_EQ(installed.events("navigate"), std::vector<std::string>{"https://kd.invalid/index.html"});
    EXPECT_EQ(fake.views(), 0); // the loader beside the tests was not used
    // TearDown resets the fake of the fixture but knows nothing of this second module, so the view
    // is released, its completions are run and the module is reset here, in the same order.
    view.reset();
    pump();
    installed.reset(S_OK);
}

} // namespace
} // namespace kd::platform
