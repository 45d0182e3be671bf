#include "main/window_commands.h"

#include "common/process_flags.h"
#include "main/command_call.h"
#include "main/self_test_report.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kd::app {
namespace {

using platform::DesktopCall;
using platform::fake;
using platform::fake_desktop;
using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;
using test::call_command;
using test::enter_self_test;

Monitor monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, double scale = 1.0)
{
    return Monitor{.work_area = {x, y, w, h}, .scale = scale};
}

TEST(WindowAction, ActsOnlyOnItsThreeWords)
{
    EXPECT_TRUE(call_command("window_action", R"({"action":"drag"})").answered("null"));
    EXPECT_TRUE(call_command("window_action", R"({"action":"close"})").answered("null"));
    EXPECT_TRUE(call_command("window_action", R"({"action":"minimize"})").answered("null"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::start_drag), 1u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 1u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::minimize), 1u);
    for (const char* word : {"Close", "close ", "maximize", ""}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(call_command("window_action", std::string(R"({"action":")") + word + "\"}")
                        .rejected("Unknown window command"));
    }
    fake_desktop().fail(DesktopCall::minimize, "iconify refused");
    EXPECT_TRUE(call_command("window_action", R"({"action":"minimize"})").rejected("iconify refused"));
}

struct SizeCase {
    const char* name;
    bool compact;
    Monitor monitor;
    Size expected;
};

TEST(Layout, SizeFollowsScaleAndRoom)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SizeCase cases[] = {
        {"full at 1.0", false, monitor(0, 0, 1920, 1040), {1240, 748}},
        {"full at 1.5: the height limits", false, monitor(0, 0, 1920, 1040, 1.5), {1684, 1016}},
        {"compact at 1.0", true, monitor(0, 0, 1920, 1040), {650, 890}},
        {"compact on a short area", true, monitor(0, 0, 1920, 800), {567, 776}},
        {"small area", false, monitor(0, 0, 800, 600), {776, 468}},
        {"empty area: at least a pixel", false, monitor(0, 0, 0, 0), {1, 1}},
        {"not-a-number scale counts as 1", false, monitor(0, 0, 1920, 1040, nan), {1240, 748}},
        {"infinite scale counts as 1", false, monitor(0, 0, 1920, 1040, inf), {1240, 748}},
        {"negative scale counts as 1", false, monitor(0, 0, 1920, 1040, -2), {1240, 748}},
        {"scale 2 on a large area", false, monitor(0, 0, 3840, 2160, 2.0), {2480, 1496}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Size size = layout_size(c.compact, c.monitor);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(Layout, OriginStaysInTheWorkArea)
{
    const Rect area{100, 50, 1920, 1040};
    auto origin = layout_origin({1060, 570}, {1240, 748}, area);
    EXPECT_EQ(origin.x, 440);
    EXPECT_EQ(origin.y, 196);
    origin = layout_origin({0, 0}, {1240, 748}, area); // pulled back in at the top-left
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 50);
    origin = layout_origin({5000, 5000}, {1240, 748}, area); // and at the bottom-right
    EXPECT_EQ(origin.x, 100 + 1920 - 1240);
    EXPECT_EQ(origin.y, 50 + 1040 - 748);
    // A window larger than the area (an empty clamp range) goes to the area's origin.
    origin = layout_origin({300, 300}, {1, 1}, Rect{100, 50, 0, 0});
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 50);
}

TEST(Layout, InitialLayoutCentresAndReveals)
{
    fake_desktop().set_monitors(monitor(0, 0, 1920, 1040), monitor(0, 0, 800, 600));
    EXPECT_TRUE(call_command("layout_window", R"({"compact":false,"initial":true})").answered("[1240,748]"));
    auto window = fake_desktop().window();
    EXPECT_EQ(window.position.x, 340);
    EXPECT_EQ(window.position.y, 146);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(flags::window_revealed.load());
    // Size first, then position; both monitors are asked.
    std::vector<DesktopCall> order;
    for (const auto& record : fake_desktop().calls())
        order.push_back(record.call);
    EXPECT_EQ(order, (std::vector<DesktopCall>{DesktopCall::current_monitor, DesktopCall::primary_monitor,
                         DesktopCall::outer_position, DesktopCall::outer_size, DesktopCall::set_size,
                         DesktopCall::set_position, DesktopCall::outer_size, DesktopCall::show}));
}

// The answer is what the window took: a window the toolkit holds wider than asked answers its real width.
TEST(Layout, AnswerIsTheSizeTheWindowTook)
{
    enter_self_test();
    fake_desktop().set_monitors(monitor(0, 0, 1366, 720), std::nullopt);
    fake_desktop().set_window({.position = {0, 0}, .size = {1240, 748}, .least = {620, 0}});
    const auto held = call_command("layout_window", R"({"compact":true,"initial":false})");
    EXPECT_TRUE(held.answered("[620,696]")) << testing::PrintToString(held);
    fake_desktop().set_window({.position = {0, 0}, .size = {1240, 748}});
    EXPECT_TRUE(call_command("layout_window", R"({"compact":true,"initial":false})").answered("[508,696]"));
}

TEST(Layout, LaterLayoutKeepsTheWindowCentre)
{
    fake_desktop().set_monitors(std::nullopt, monitor(0, 0, 1920, 1040)); // no current: the primary
    fake_desktop().set_window({.visible = true, .position = {200, 100}, .size = {1240, 748}});
    EXPECT_TRUE(call_command("layout_window", R"({"compact":true,"initial":false})").answered("[650,890]"));
    auto window = fake_desktop().window();
    // The centre (820, 474) is kept.
    EXPECT_EQ(window.position.x, 820 - 325);
    EXPECT_EQ(window.position.y, 474 - 445);
    EXPECT_FALSE(flags::window_revealed.load());
    EXPECT_EQ(fake_desktop().count(DesktopCall::show), 0u);
}

TEST(Layout, WithoutMonitorRevealsAtZeroSize)
{
    EXPECT_TRUE(call_command("layout_window", R"({"compact":false,"initial":true})").answered("[0,0]"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::set_size), 0u);
    EXPECT_TRUE(fake_desktop().window().visible);
    EXPECT_TRUE(flags::window_revealed.load());
}

TEST(Layout, TrayStartWithoutIconShowsTheWindow)
{
    fake().set_command_line(std::vector<std::string>{"/opt/kd/kestrova-drulk", "--tray"});
    flags::tray_available = false;
    EXPECT_TRUE(call_command("layout_window", R"({"compact":false,"initial":true})").answered("[0,0]"));
    EXPECT_TRUE(fake_desktop().window().visible);
    EXPECT_TRUE(flags::window_revealed.load());
}

TEST(Layout, FailuresRejectWithTheWindowMessageAndRevealNothing)
{
    const DesktopCall steps[] = {DesktopCall::current_monitor, DesktopCall::primary_monitor,
        DesktopCall::outer_position, DesktopCall::outer_size, DesktopCall::set_size, DesktopCall::set_position,
        DesktopCall::show};
    for (DesktopCall step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        fake_desktop().reset();
        fake_desktop().set_monitors(monitor(0, 0, 1920, 1040), std::nullopt);
        fake_desktop().fail(step, "no such window");
        EXPECT_TRUE(call_command("layout_window", R"({"compact":false,"initial":true})").rejected("no such window"));
        EXPECT_FALSE(flags::window_revealed.load());
        EXPECT_FALSE(fake_desktop().window().visible);
    }
}

TEST(Layout, SelfTestNeverShowsTheWindow)
{
    enter_self_test();
    fake_desktop().set_monitors(monitor(0, 0, 1920, 1040), std::nullopt);
    EXPECT_TRUE(call_command("layout_window", R"({"compact":false,"initial":true})").answered("[1240,748]"));
    EXPECT_FALSE(fake_desktop().window().visible);
    EXPECT_FALSE(flags::window_revealed.load());
}

TEST(Settings, DownloadRateAndPreferencesClamp)
{
    flags::worker_override = 5;
    EXPECT_TRUE(call_command("download_rate", R"({"mib":5000})").answered("null"));
    EXPECT_EQ(flags::rate_limit_mib.load(), 1000u);
    EXPECT_EQ(flags::worker_override.load(), 5u); // absent: kept
    EXPECT_TRUE(call_command("download_rate", R"({"mib":7,"workers":null})").answered("null"));
    EXPECT_EQ(flags::rate_limit_mib.load(), 7u);
    EXPECT_EQ(flags::worker_override.load(), 5u);
    EXPECT_TRUE(call_command("download_rate", R"({"mib":0,"workers":12})").answered("null"));
    EXPECT_EQ(flags::worker_override.load(), 8u);
    EXPECT_TRUE(call_command("download_rate", R"({"mib":0,"workers":0})").answered("null"));
    EXPECT_EQ(flags::worker_override.load(), 0u);

    flags::tray_available = true;
    EXPECT_TRUE(call_command("preferences", R"({"language":7,"close":false,"after":false})").answered("true"));
    EXPECT_EQ(flags::ui_language.load(), 2u);
    EXPECT_FALSE(flags::close_to_tray.load());
    EXPECT_FALSE(flags::hide_after_game.load());
    flags::tray_available = false;
    EXPECT_TRUE(call_command("preferences", R"({"language":1,"close":true,"after":true})").answered("false"));
    EXPECT_EQ(flags::ui_language.load(), 1u);
    EXPECT_TRUE(flags::close_to_tray.load());
}

TEST(Tray, StatusKeysAscendAndSelfTestSkipsTheEntry)
{
    fake_desktop().set_tray_host(true);
    fake_desktop().set_autostart("\"/usr/bin/true\" --tray");
    fake().set_executable_path(platform::Path("/usr/bin/true"));
    flags::tray_notices = 3;
    EXPECT_TRUE(call_command("tray_status").answered(
        R"({"auto":true,"available":false,"error":0,"hidden":false,"hook":false,"notices":3,"shell":true})"));
    enter_self_test();
    const auto reads = fake_desktop().count(DesktopCall::read_autostart);
    EXPECT_TRUE(call_command("tray_status").answered(
        R"({"auto":false,"available":false,"error":0,"hidden":false,"hook":false,"notices":3,"shell":true})"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::read_autostart), reads);
}

TEST(Tray, InspectIsASelfTestProbe)
{
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"menu"})").rejected("Self-test only"));
    enter_self_test();
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"menu"})").answered("8"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"play"})").answered("1"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"check"})").answered("1"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"settings"})").answered("1"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"hide"})").answered("0"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"restore"})").answered("1"));
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"Menu"})").rejected("Unsupported"));
    fake_desktop().fail(DesktopCall::native_window, "no native window");
    EXPECT_TRUE(call_command("inspect_tray", R"({"action":"menu"})").rejected("no native window"));
}

TEST(FinishTest, WritesTheReportThenCloses)
{
    EXPECT_TRUE(call_command("finish_test", R"({"report":{"ok":true}})").rejected("Self-test only"));
    test::TempDir temp;
    fake().set_temp_dir(temp.path());
    enter_self_test();
    EXPECT_TRUE(call_command("finish_test", R"({"report": {"ok" : true, "checks": [1, "two"]}})").answered("null"));
    auto path = self_test_report_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(test::read_file(*path), R"({"checks":[1,"two"],"ok":true})");
    EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 1u);

    // A failed write leaves the window open for the watchdog.
    fake().inject({.operation = platform::Operation::create_new, .error = {"disk", "report folder is full"}});
    EXPECT_TRUE(call_command("finish_test", R"({"report":{"ok":false}})").rejected("report folder is full"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::request_close), 1u);
}

TEST(Launcher, ProgressAndReady)
{
    flags::apply_progress = 42;
    EXPECT_TRUE(call_command("launcher_progress").answered("42"));
    EXPECT_TRUE(call_command("launcher_ready").answered("null"));
}

} // namespace
} // namespace kd::app
