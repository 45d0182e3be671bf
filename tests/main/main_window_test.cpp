/*
 * Checks the rules around the main window against a fake platform and desktop: where it may
 * navigate, which scripts its page starts with, when it may close and when the watchdog steps in.
 * The rules take their input from arguments, process-wide flags and the fake command line, so each
 * test sets up what its rule reads. The watchdog waits on a fake clock in a thread of its own, and
 * the task it leaves for the main thread runs when a test pumps the fake desktop. The last two
 * tests run the whole setup, once through to the end and once for each step that can fail.
 */
#include "main/main_window.h"

#include "common/process_flags.h"
#include "main/self_test_report.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace kd::app {
namespace {

using platform::DesktopCall;
using platform::fake;
using platform::fake_desktop;
using Args = std::vector<std::string>;

// Stands first in the argument lists, where the program path goes. It equals no character code or
// frame rate, so it never affects the result.
constexpr const char* program = "/opt/kd/kestrova-drulk";

// The flags the rules read, back to their start values around every test.
class MainWindow : public testing::Test {
protected:
    MainWindow() { reset_flags(); }
    ~MainWindow() override { reset_flags(); }
    static void reset_flags()
    {
        flags::launcher_applying = false;
        flags::quitting = false;
        // The one flag that starts as true: by default, closing tries to hide the window to the
        // tray.
        flags::close_to_tray = true;
        flags::window_revealed = false;
        flags::tray_available = false;
    }
};

TEST_F(MainWindow, NavigationStaysOnThePagesOrigin)
{
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"kd://localhost/index.html", true},
        {"kd://localhost/", true},
        {"kd://localhost", true},
        {"kd://localhost/assets/index.js?v=1#top", true},
        {"KD://localhost/index.html", true}, // the scheme is case-insensitive
        {"kd://localhost:8080/index.html", false},
        {"kd://localhost.evil/index.html", false},
        {"kd://evil.localhost/index.html", false},
        {"kd://LOCALHOST/index.html", false}, // an opaque host keeps its case: another origin
        {"kd://user@localhost/index.html", true},
        {"kd:localhost/index.html", false}, // no host
        {"kd:///index.html", false},        // an empty host
        {"http://localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"https://kestrova.invalid/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"blob:kd://localhost/1b4e28ba", false},
        {"", false},
        {"not an address", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allow_navigation(std::string_view(c.address)), c.allowed) << c.address;
}

// Arguments match whole and by case, wherever they stand. The first one naming a value other than
// the default wins: "MFighter", "FOrc" gives FOrc and "30", "15" gives 15, while "60", "15" gives
// 60. With no match the defaults apply, MFighter and 30.
TEST_F(MainWindow, SelfTestParametersComeFromTheCommandLine)
{
    struct Case {
        Args arguments;
        const char* code;
        const char* rate;
    };
    const Case cases[] = {
        {{program, "--self-test"}, "MFighter", "30"},
        {{program, "--self-test", "FOrc", "60"}, "FOrc", "60"},
        {{program, "MFighter", "FOrc"}, "FOrc", "30"},
        {{program, "30", "15"}, "MFighter", "15"},
        {{program, "MElf", "FElf", "60", "15"}, "MElf", "60"},
        {{program, "forc", "FOrc ", "-FOrc", "MFighter", "30", "015", "60.0"}, "MFighter", "30"},
        {{"FDwarf", "--self-test"}, "FDwarf", "30"}, // the program path counts as an argument
    };
    for (const Case& c : cases) {
        EXPECT_EQ(character_code(c.arguments), c.code) << testing::PrintToString(c.arguments);
        EXPECT_EQ(frame_rate(c.arguments), c.rate) << testing::PrintToString(c.arguments);
    }
    // MFighter is not in this list because it is also the fallback, so getting it back would not
    // show that it was recognised.
    for (const char* code : {"FFighter", "FDarkElf", "MDarkElf", "FDwarf", "MDwarf", "FElf", "FOrc", "MElf", "MOrc"})
        EXPECT_EQ(character_code({program, code}), code);
}

TEST_F(MainWindow, StartScriptsTellThePageItsMode)
{
#ifdef _WIN32
    const std::string os = "window.__KD_PLATFORM__='Windows x64';";
#else
    const std::string os = "window.__KD_PLATFORM__='Linux x64';";
#endif
    EXPECT_EQ(start_scripts(false, {program}), Args{"window.__KD_TEST__=false;window.__KD_SOFTWARE__=false;" + os});
    // Outside self-test the test parameters are not read.
    EXPECT_EQ(start_scripts(false, {program, "--software", "FOrc", "--online"}),
              Args{"window.__KD_TEST__=false;window.__KD_SOFTWARE__=true;" + os});
    // Self-test yields three scripts in a fixed order: mode, test parameters, watchdog. The
    // switches count even after the code and the rate.
    EXPECT_EQ(start_scripts(true, {program, "--self-test", "FOrc", "60", "--online", "--software"}),
              (Args{"window.__KD_TEST__=true;window.__KD_SOFTWARE__=true;" + os,
                    "window.__KD_RACE__='FOrc';window.__KD_FPS__=60;window.__KD_ONLINE__=true;",
                    std::string(self_test_watchdog_script)}));
    // A switch in another case does not count: "--Online" leaves online false. With no code or
    // rate given, the defaults fill their places.
    EXPECT_EQ(start_scripts(true, {program, "--self-test", "--Online", "--software=1"})[1],
              "window.__KD_RACE__='MFighter';window.__KD_FPS__=30;window.__KD_ONLINE__=false;");
}

TEST_F(MainWindow, PageWatchdogScriptReportsAStall)
{
    const std::string_view script = self_test_watchdog_script;
    // The exact length catches any insertion or removal, so a deliberate edit of the script has to
    // change this number too. The fragments below then tell which part went missing.
    EXPECT_EQ(script.size(), 425u);
    for (std::string_view part : {"window.__kdPhase='init';", "'error'", ",true);", "[...String(", ".slice(0,180).join('')", "'resource'",
                                  "window.__KD_INVOKE__", "'finish_test'", "error:'UI stalled'",
                                  "phase:String(__kdPhase)", "reason:window.__kdFailure||''",
                                  "state:document.readyState", "window.__KD_ONLINE__===true?630000:35000"})
        EXPECT_NE(script.find(part), std::string_view::npos) << part;
}

TEST_F(MainWindow, SpecHasTheWindowsFixedAttributes)
{
    test::TempDir temp;
    fake().set_temp_dir(temp.path());
    // The command line asks for self-test throughout, yet the mode comes from the parameter alone:
    // main_window_spec(false) still gives one start script and no data folder. The command line
    // supplies only the values, here MOrc.
    fake().set_command_line(Args{program, "--self-test", "MOrc"});

    auto normal = main_window_spec(false);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->label, "main");
    EXPECT_EQ(normal->page, "index.html");
    EXPECT_EQ(normal->title, "Kestrova Drulk");
    EXPECT_EQ(normal->width, 1240);
    EXPECT_EQ(normal->height, 748);
    EXPECT_TRUE(normal->centred);
    EXPECT_FALSE(normal->decorated || normal->resizable || normal->maximizable || normal->visible);
    // Copied into vectors so that the four values are compared by content and all printed on a
    // mismatch.
    EXPECT_EQ(std::vector<int>(normal->background, normal->background + 4), (std::vector<int>{0x0e, 0x0c, 0x0e, 0xff}));
    EXPECT_EQ(normal->data_folder, std::nullopt);
    EXPECT_FALSE(normal->offscreen);
    EXPECT_EQ(normal->start_scripts.size(), 1u);

    auto test = main_window_spec(true);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->data_folder, temp / "kd-qa-profile080");
    EXPECT_TRUE(test->offscreen);
    // Has to stop the test on a mismatch, since the next line reads element 1.
    ASSERT_EQ(test->start_scripts.size(), 3u);
    EXPECT_EQ(test->start_scripts[1], "window.__KD_RACE__='MOrc';window.__KD_FPS__=30;window.__KD_ONLINE__=false;");

    // Only the self-test spec needs the temporary folder, for its data folder. The failure must
    // therefore reach the caller there and leave the normal spec untouched.
    fake().inject({.operation = platform::Operation::temp_dir, .times = 0});
    EXPECT_EQ(main_window_spec(true).key(), keys::disk);
    EXPECT_TRUE(main_window_spec(false));
}

// The first rule that applies decides. An update being applied refuses the close, even in
// self-test or while quitting. After that, self-test, quitting or a switched-off close_to_tray
// each let it through. Only when none of these holds is hiding tried, and the close is then
// allowed exactly when hiding fails: hidden = false gives allowed = true.
TEST_F(MainWindow, CloseRule)
{
    struct Case {
        const char* name;
        bool applying;
        bool self_test;
        bool quitting;
        bool close_to_tray;
        bool hidden; // what hiding to the tray answers
        bool allowed;
        bool hide_asked;
    };
    const Case cases[] = {
        {"update being applied", true, false, false, true, true, false, false},
        {"update being applied, self-test", true, true, true, false, true, false, false},
        {"self-test", false, true, false, true, true, true, false},
        {"exit from the tray", false, false, true, true, true, true, false},
        {"close to tray off", false, false, false, false, true, true, false},
        {"hidden to the tray", false, false, false, true, true, false, true},
        {"no tray to hide to", false, false, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        flags::launcher_applying = c.applying;
        flags::quitting = c.quitting;
        flags::close_to_tray = c.close_to_tray;
        // Hiding has an effect of its own, so the calls are counted as well as the answer checked:
        // the callback must not run once an earlier rule has decided.
        int asked = 0;
        EXPECT_EQ(close_allowed(c.self_test, [&] {
            ++asked;
            return c.hidden;
        }),
                  c.allowed)
            << c.name;
        EXPECT_EQ(asked, c.hide_asked ? 1 : 0) << c.name;
    }
    // Without a tray icon the tray cannot hide the window: the close goes ahead, leaving it as it was.
    reset_flags();
    EXPECT_TRUE(on_main_window_event(false));
    EXPECT_EQ(fake_desktop().count(DesktopCall::hide), 0u);
}

// The second argument tells whether the test runs online and matters in self-test only: 45 seconds
// grow to 640, while outside self-test it stays at 6 either way.
TEST_F(MainWindow, WatchdogWaitsLongerInSelfTest)
{
    EXPECT_EQ(ui_watchdog_delay(false, false), std::chrono::seconds(6));
    EXPECT_EQ(ui_watchdog_delay(false, true), std::chrono::seconds(6));
    EXPECT_EQ(ui_watchdog_delay(true, false), std::chrono::seconds(45));
    EXPECT_EQ(ui_watchdog_delay(true, true), std::chrono::seconds(640));
}

// Runs the watchdog on a thread of its own and then the task it handed to the main thread.
std::chrono::nanoseconds run_watchdog(bool self_test)
{
    // Made before the thread starts, so the watchdog's wait is measured on this clock and the
    // returned difference is exactly the delay.
    test::FakeClock clock;
    const auto start = clock.monotonic();
    std::thread watchdog([self_test] { ui_watchdog(fake_desktop(), self_test); });
    watchdog.join();
    // The join comes first, so a task handed over by the watchdog is already queued. Pumping then
    // runs it on the calling thread, which plays the main thread.
    fake_desktop().pump();
    return clock.monotonic() - start;
}

// The window is shown only if the page has not revealed it and it is known to be neither visible
// nor minimised. A state query that fails counts against showing, so "visibility unknown" ends
// with no call to show.
TEST_F(MainWindow, WatchdogShowsAWindowThePageNeverRevealed)
{
    struct Case {
        const char* name;
        bool revealed;
        bool visible;
        bool minimized;
        std::optional<DesktopCall> failing;
        // Whether show was called, not whether it worked: "show fails" therefore expects true.
        bool shown;
    };
    const Case cases[] = {
        {"never revealed", false, false, false, std::nullopt, true},
        {"revealed by the layout", true, false, false, std::nullopt, false},
        {"visible already", false, true, false, std::nullopt, false},
        {"minimised", false, false, true, std::nullopt, false},
        {"visibility unknown", false, false, false, DesktopCall::visible, false},
        {"minimised unknown", false, false, false, DesktopCall::minimized, false},
        {"show fails", false, false, false, DesktopCall::show, true},
    };
    for (const Case& c : cases) {
        // Calls are counted from here, so each case expects 0 or 1 and not a running total.
        fake_desktop().reset();
        flags::window_revealed = c.revealed;
        fake_desktop().set_window({.visible = c.visible, .minimized = c.minimized});
        if (c.failing)
            fake_desktop().fail(*c.failing);
        EXPECT_EQ(run_watchdog(false), std::chrono::seconds(6)) << c.name;
        EXPECT_EQ(fake_desktop().count(DesktopCall::show), c.shown ? 1u : 0u) << c.name;
        EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 0u) << c.name;
    }
}

// In self-test the watchdog does not show the window. It writes an error report and asks the
// window to close, so the run ends even if the page never answers.
TEST_F(MainWindow, WatchdogEndsASelfTestThatNeverReported)
{
    test::TempDir temp;
    fake().set_temp_dir(temp.path());
    fake().set_command_line(Args{program, "--self-test"});
    EXPECT_EQ(run_watchdog(true), std::chrono::seconds(45));
    EXPECT_EQ(test::read_file(temp / "KestrovaDrulk-1.0.3-test.json"), R"({"error":"UI timeout"})");
    EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 1u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::show), 0u);

    // Online the page gets longer; a report that cannot be written does not keep the window open.
    fake_desktop().reset();
    // run_watchdog passes on only the self-test mode, so the longer wait has to come from this
    // switch on the command line.
    fake().set_command_line(Args{program, "--self-test", "--online"});
    fake().inject({.operation = platform::Operation::temp_dir, .times = 0});
    EXPECT_EQ(run_watchdog(true), std::chrono::seconds(640));
    EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 1u);
}

TEST_F(MainWindow, SetupBuildsTheWindowThenTheTrayThenTheWatchdog)
{
    test::TempDir temp;
    fake().set_temp_dir(temp.path());
    fake().set_command_line(Args{program});
    // Stays in scope to the end, because the watchdog started by the setup waits on its own
    // thread. Nothing here joins that thread, so the last check pumps until its task arrives.
    test::FakeClock clock;

    std::optional<MainWindowSpec> built;
    ASSERT_TRUE(build_main_window(false, [&](const MainWindowSpec& spec) -> Status {
        built = spec;
        return {};
    }));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->start_scripts, start_scripts(false, {program}));
    // The tray registered the close rule with the window.
    auto rule = fake_desktop().close_handler();
    ASSERT_TRUE(rule);
    // Raising this flag makes the registered handler refuse, which shows that it really applies
    // the close rule. The flag is lowered again before the watchdog's part.
    flags::launcher_applying = true;
    EXPECT_FALSE(rule());
    flags::launcher_applying = false;
    // The watchdog runs on and shows the window that no layout revealed.
    ASSERT_TRUE(fake_desktop().pump_until([] { return fake_desktop().count(DesktopCall::show) == 1; }));
}

TEST_F(MainWindow, SetupFailsWithTheWindowOrTheTray)
{
    fake().set_command_line(Args{program});
    // Counts the runs of the failing builder. The last setup fails while making the spec, before
    // any window is built, so the total stays at 1.
    int builds = 0;
    auto failing = [&](const MainWindowSpec&) -> Status {
        ++builds;
        return fail(keys::disk, "no display");
    };
    auto setup = build_main_window(false, failing);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().detail, "no display");
    EXPECT_EQ(fake_desktop().count(DesktopCall::native_window), 0u); // no tray setup after a failed build

    // Without the window's native handle the tray setup fails, and with it the setup.
    fake_desktop().fail(DesktopCall::native_window, "no handle");
    // This builder succeeds, so the error can only come from the tray step that follows it.
    auto tray = build_main_window(false, [](const MainWindowSpec&) -> Status { return {}; });
    ASSERT_FALSE(tray);
    EXPECT_EQ(tray.error().detail, "no handle");

    // In self-test the window needs its profile folder in the temporary folder.
    fake().inject({.operation = platform::Operation::temp_dir, .times = 0});
    EXPECT_EQ(build_main_window(true, failing).key(), keys::disk);
    EXPECT_EQ(builds, 1);
}

} // namespace
} // namespace kd::app
