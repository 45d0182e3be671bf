#include "tray_fixture.h"

#include "support/fake_clock.h"

#include <cmath>
#include <limits>
#include <thread>

namespace kd::tray::test {
namespace {

using platform::DesktopCall;
using platform::fake_desktop;
using platform::fake_tray_icon;
using platform::TrayCall;
using Actions = std::vector<std::string>;

class TrayThreadTest : public TrayTest {
protected:
    TrayThreadTest()
    {
        EXPECT_TRUE(set_up());
        fake_desktop().reset();
        fake_desktop().set_window({.visible = true});
        fake_tray_icon().set_host(true);
    }

    void set_flow(const char* stage, double fraction, bool paused = false)
    {
        auto state = flow::flow_state().lock();
        state->stage = stage;
        state->fraction = fraction;
        state->paused = paused;
    }

    // One tick, then what it handed to the main thread runs there.
    void tick()
    {
        tray_tick(memory);
        fake_desktop().pump();
    }

    // The tooltips sent by the ticks so far.
    static std::vector<std::string> tooltips() { return fake_tray_icon().tooltips(); }

    TrayTickMemory memory;
};

TEST_F(TrayThreadTest, TooltipFollowsTheFlowAndIsSentOnlyOnChange)
{
    flags::ui_language = 1;
    set_flow("download", 0.42, true);
    tick();
    tick(); // nothing changed: nothing sent
    set_flow("download", 0.42);
    tick();
    set_flow("download", 0.429); // the same whole percentage
    tick();
    set_flow("download", 0.43);
    tick();
    flags::ui_language = 0; // a new language alone is a change
    tick();
    flags::ui_language = 5; // reads as 2
    tick();
    flags::ui_language = 2;
    tick();
    set_flow("verify", 0.5);
    tick();
    EXPECT_EQ(tooltips(), (std::vector<std::string>{
                              "Kestrova Drulk \u00B7 Paused 42%",
                              "Kestrova Drulk \u00B7 Downloading 42%",
                              "Kestrova Drulk \u00B7 Downloading 43%",
                              "Kestrova Drulk \u00B7 Завантаження 43%",
                              "Kestrova Drulk \u00B7 Загрузка 43%",
                              "Kestrova Drulk",
                          }));
    EXPECT_EQ(fake_tray_icon().tooltip(), "Kestrova Drulk");
}

TEST_F(TrayThreadTest, PercentageIsClampedAndTruncated)
{
    const std::pair<double, const char*> cases[] = {
        {0.999, "99%"},
        {1.0, "100%"},
        {-0.5, "0%"},
        {std::numeric_limits<double>::quiet_NaN(), "0%"},
        {1e12, "4294967295%"},
        {std::numeric_limits<double>::infinity(), "4294967295%"},
    };
    flags::ui_language = 1;
    for (const auto& [fraction, expected] : cases) {
        SCOPED_TRACE(expected);
        memory = {};
        set_flow("checking", fraction);
        tick();
        EXPECT_EQ(tooltips().back(), std::string("Kestrova Drulk \u00B7 Checking ") + expected);
    }
}

TEST_F(TrayThreadTest, NothingIsRememberedWhileTheIconIsMissing)
{
    flags::ui_language = 1;
    set_flow("checking", 0.1);
    fake_tray_icon().host_restarts(false);
    tick();
    tick();
    EXPECT_TRUE(tooltips().empty());
    fake_tray_icon().host_restarts(true);
    tick(); // the flow stood still, yet the icon gets its tooltip now
    EXPECT_EQ(tooltips(), (std::vector<std::string>{"Kestrova Drulk \u00B7 Checking 10%"}));
}

TEST_F(TrayThreadTest, InstalledUpdateShowsOneBalloon)
{
    struct Case {
        const char* name;
        bool self_test;
        bool icon;
        std::uint32_t language;
        std::size_t balloons;
    };
    const Case cases[] = {
        {"window visible, icon present", false, true, 1, 1},
        {"Ukrainian", false, true, 0, 1},
        {"self-test", true, true, 1, 0},
        {"no icon", false, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::reset_answers();
        if (c.self_test)
            enter_self_test();
        fake_tray_icon().host_restarts(c.icon);
        fake_desktop().reset();
        const auto before = fake_tray_icon().calls().size();
        flags::tray_notices = 0;
        flags::ui_language = c.language;
        flow::flow_state().lock()->update_installed = true;
        tick();
        tick(); // taken once
        EXPECT_FALSE(flow::flow_state().lock()->update_installed);
        EXPECT_EQ(flags::tray_notices.load(), 1u); // counted whether shown or not
        std::vector<std::string> balloons;
        const auto calls = fake_tray_icon().calls();
        for (auto i = before; i < calls.size(); ++i)
            if (calls[i].call == TrayCall::show_balloon)
                balloons.push_back(calls[i].argument);
        ASSERT_EQ(balloons.size(), c.balloons);
        if (c.balloons) {
            EXPECT_EQ(balloons[0], c.language == 0 ? "Kestrova Drulk|Оновлення встановлено."
                                                   : "Kestrova Drulk|Update installed.");
        }
    }
}

TEST_F(TrayThreadTest, GameStartAndEnd)
{
    struct Case {
        const char* name;
        bool started;
        bool exited;
        bool hide_after_game;
        bool visible_after;
        Actions actions;
    };
    const Case cases[] = {
        {"start hides", true, false, true, false, {"hide"}},
        {"start with hiding off", true, false, false, true, {}},
        {"end without a hiding start", false, true, true, true, {"refresh"}},
        {"start and end in one tick: the end wins", true, true, true, true, {"refresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_desktop().reset();
        fake_desktop().set_window({.visible = true});
        flags::tray_hidden = false;
        flags::hidden_by_game = false;
        flags::hide_after_game = c.hide_after_game;
        {
            auto state = flow::flow_state().lock();
            state->game_started = c.started;
            state->game_exited = c.exited;
        }
        tick();
        EXPECT_EQ(window_visible(), c.visible_after);
        EXPECT_EQ(page_actions(), c.actions);
        auto state = flow::flow_state().lock();
        EXPECT_FALSE(state->game_started);
        EXPECT_FALSE(state->game_exited);
    }
}

TEST_F(TrayThreadTest, GameEndBringsBackTheWindowItsStartHid)
{
    flow::flow_state().lock()->game_started = true;
    tick();
    EXPECT_FALSE(window_visible());
    EXPECT_TRUE(flags::hidden_by_game.load());
    flow::flow_state().lock()->game_exited = true;
    tick();
    EXPECT_TRUE(window_visible());
    EXPECT_EQ(page_actions(), (Actions{"hide", "open"}));
}

TEST_F(TrayThreadTest, MissingIconIsRetriedTenTimes)
{
    fake_tray_icon().host_restarts(false);
    fake_desktop().reset();
    const auto adds = fake_tray_icon().count(TrayCall::add);
    std::vector<int> retried_at;
    for (int i = 1; i <= 150; ++i) {
        tick();
        if (fake_tray_icon().count(TrayCall::add) != adds + retried_at.size())
            retried_at.push_back(i);
    }
    EXPECT_EQ(retried_at, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    // A retry that finds the panel brings the icon back and tells the page.
    memory = {};
    fake_tray_icon().set_host(true);
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_TRUE(flags::tray_available.load());
    EXPECT_EQ(page_actions(), (Actions{"available"}));
}

TEST_F(TrayThreadTest, NoRetriesWithoutTheHook)
{
    flags::tray_hooked = false;
    flags::tray_available = false;
    const auto adds = fake_tray_icon().count(TrayCall::add);
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ(fake_tray_icon().count(TrayCall::add), adds);
}

TEST_F(TrayThreadTest, TicksFasterWhileTheWindowIsShown)
{
    EXPECT_EQ(tray_tick_interval(), std::chrono::milliseconds(100));
    flags::tray_hidden = true;
    EXPECT_EQ(tray_tick_interval(), std::chrono::milliseconds(250));
}

TEST_F(TrayThreadTest, ThreadTicksUntilExit)
{
    kd::test::FakeClock clock;
    flags::ui_language = 1;
    set_flow("checking", 0.5);
    std::thread thread(tray_thread);
    EXPECT_TRUE(fake_desktop().pump_until([] { return !fake_tray_icon().tooltips().empty(); }));
    clock.wait_for_sleeps(clock.sleeps() + 2);
    tray_command(5);
    thread.join();
    fake_desktop().pump();
    // After Exit nothing more reaches the icon, even though the flow moves on.
    set_flow("download", 0.9);
    fake_desktop().pump();
    EXPECT_EQ(tooltips(), (std::vector<std::string>{"Kestrova Drulk \u00B7 Checking 50%"}));
}

} // namespace
} // namespace kd::tray::test
