#include "tray_fixture.h"

#include <algorithm>

namespace kd::tray::test {
namespace {

using platform::DesktopCall;
using platform::fake_desktop;
using platform::fake_tray_icon;
using platform::TrayCall;
using Actions = std::vector<std::string>;

TEST_F(TrayTest, SetupAddsTheIconAndStartsTheThread)
{
    ASSERT_TRUE(set_up());
    EXPECT_NE(main_window().load(), 0u);
    EXPECT_TRUE(flags::tray_hooked.load());
    EXPECT_TRUE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), 0u);
    EXPECT_EQ(fake_tray_icon().tooltip(), "Kestrova Drulk");
    EXPECT_TRUE(fake_desktop().close_handler());
    EXPECT_EQ(threads_started, 1);
}

TEST_F(TrayTest, SetupWithoutNotificationAreaStillRunsTheThread)
{
    fake_tray_icon().set_host(false);
    ASSERT_TRUE(set_up());
    EXPECT_TRUE(flags::tray_hooked.load());
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), error_no_notification_area);
    EXPECT_TRUE(fake_desktop().close_handler());
    EXPECT_EQ(threads_started, 1);
}

TEST_F(TrayTest, SetupWithoutWindowDoesNothing)
{
    fake_desktop().fail(DesktopCall::native_window, "no native window");
    auto outcome = setup_tray([] { return true; }, [this](std::function<void()>) { ++threads_started; });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().detail, "no native window");
    EXPECT_EQ(main_window().load(), 0u);
    EXPECT_FALSE(flags::tray_hooked.load());
    EXPECT_EQ(fake_tray_icon().count(TrayCall::add), 0u);
    EXPECT_FALSE(fake_desktop().close_handler());
    EXPECT_EQ(threads_started, 0);
}

TEST_F(TrayTest, MenuHasEightEntriesAndFollowsTheFlow)
{
    struct Case {
        const char* name;
        const char* stage;
        bool busy;
        bool maintenance;
        bool play_enabled;
        bool check_enabled;
    };
    const Case cases[] = {
        {"installed", "installed", false, false, true, true},
        {"ready", "ready", false, false, true, true},
        {"no game yet", "noGame", false, false, false, true},
        {"downloading", "download", true, false, false, false},
        {"site maintenance", "ready", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto state = flow::flow_state().lock();
            state->stage = c.stage;
            state->busy = c.busy;
        }
        shell::install_answers({.site_maintenance_active = [m = c.maintenance] { return m; }});
        auto menu = tray_build_menu();
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->entries.size(), 8u);
        const auto& e = menu->entries;
        EXPECT_EQ(e[0].id, 0u);
        EXPECT_EQ(e[0].text, "Kestrova Drulk");
        EXPECT_FALSE(e[0].enabled);
        EXPECT_TRUE(e[1].separator);
        EXPECT_TRUE(e[6].separator);
        const std::uint32_t ids[] = {1, 2, 3, 4, 5};
        const std::size_t at[] = {2, 3, 4, 5, 7};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(e[at[i]].id, ids[i]);
            EXPECT_FALSE(e[at[i]].separator);
            EXPECT_EQ(e[at[i]].is_default, ids[i] == 1);
        }
        EXPECT_TRUE(e[2].enabled);
        EXPECT_EQ(e[3].enabled, c.play_enabled);
        EXPECT_EQ(e[4].enabled, c.check_enabled);
        EXPECT_TRUE(e[5].enabled);
        EXPECT_TRUE(e[7].enabled);
    }
}

TEST_F(TrayTest, MenuSpeaksTheInterfaceLanguage)
{
    const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
        {0, {"Відкрити лаунчер", "Грати", "Перевірити файли", "Налаштування", "Вийти"}},
        {1, {"Open launcher", "Play", "Check files", "Settings", "Exit"}},
        {2, {"Открыть лаунчер", "Играть", "Проверить файлы", "Настройки", "Выйти"}},
    };
    for (const auto& [language, texts] : cases) {
        SCOPED_TRACE(language);
        flags::ui_language = language;
        auto menu = tray_build_menu();
        ASSERT_TRUE(menu);
        std::vector<std::string> shown;
        for (const auto& entry : menu->entries)
            if (entry.id != 0)
                shown.push_back(entry.text);
        EXPECT_EQ(shown, texts);
    }
}

TEST_F(TrayTest, RightClickShowsTheMenuAndAChoiceRunsItsCommand)
{
    ASSERT_TRUE(set_up());
    flags::ui_language = 1;
    fake_tray_icon().right_click();
    const auto items = fake_tray_icon().last_menu();
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[2].text, "Open launcher");
    EXPECT_TRUE(items[2].is_default);
    EXPECT_FALSE(items[3].enabled); // nothing installed yet: no play
    EXPECT_EQ(items[7].text, "Exit");

    fake_desktop().set_window({.visible = false, .minimized = true});
    flags::tray_hidden = true;
    fake_tray_icon().choose(4);
    EXPECT_TRUE(window_visible());
    EXPECT_FALSE(fake_desktop().window().minimized);
    EXPECT_FALSE(flags::tray_hidden.load());
    EXPECT_EQ(page_actions(), (Actions{"open", "settings"}));
}

TEST_F(TrayTest, DoubleClickRestoresTheHiddenWindow)
{
    ASSERT_TRUE(set_up());
    ASSERT_TRUE(hide_to_tray());
    EXPECT_FALSE(window_visible());
    fake_tray_icon().double_click();
    EXPECT_TRUE(window_visible());
    EXPECT_FALSE(flags::tray_hidden.load());
    EXPECT_EQ(fake_desktop().count(DesktopCall::focus), 1u);
    EXPECT_EQ(page_actions(), (Actions{"hide", "open"}));
}

TEST_F(TrayTest, MenuCommands)
{
    struct Case {
        std::uint32_t command;
        bool applying;
        Actions actions;
        bool restored;
    };
    const Case cases[] = {
        {1, false, {"open"}, true},
        {2, false, {"open", "play"}, true},
        {3, false, {"open", "check"}, true},
        {4, false, {"open", "settings"}, true},
        {0, false, {}, false},
        {6, false, {}, false},
        // While the launcher replaces itself every item only brings the window back, Exit included.
        {2, true, {"open"}, true},
        {3, true, {"open"}, true},
        {5, true, {"open"}, true},
        {9, true, {"open"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << (c.applying ? " applying" : ""));
        fake_desktop().reset();
        main_window() = 0;
        ASSERT_TRUE(set_up());
        flags::tray_hidden = true;
        fake_desktop().set_window({.visible = false});
        flags::launcher_applying = c.applying;
        tray_command(c.command);
        EXPECT_EQ(page_actions(), c.actions);
        EXPECT_EQ(window_visible(), c.restored);
        EXPECT_EQ(flags::tray_hidden.load(), !c.restored);
        EXPECT_FALSE(flags::quitting.load());
        EXPECT_EQ(fake_desktop().count(DesktopCall::exit_application), 0u);
    }
}

TEST_F(TrayTest, ExitRemovesTheIconAndEndsTheApplication)
{
    ASSERT_TRUE(set_up());
    tray_command(5);
    EXPECT_EQ(fake_tray_icon().count(TrayCall::remove), 1u);
    ASSERT_EQ(fake_desktop().count(DesktopCall::exit_application), 1u);
    EXPECT_EQ(fake_desktop().calls().back().argument, "0");
    EXPECT_TRUE(flags::quitting.load());
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_FALSE(fake_tray_icon().tooltip());

    // Once quitting, a returning notification area no longer brings the icon back.
    fake_tray_icon().host_restarts(true);
    retry_tray_icon();
    EXPECT_EQ(fake_tray_icon().count(TrayCall::add), 1u);
    EXPECT_TRUE(page_actions().empty());
}

TEST_F(TrayTest, ExitWithoutMainWindowDoesNothing)
{
    tray_command(5);
    EXPECT_FALSE(flags::quitting.load());
    EXPECT_EQ(fake_desktop().count(DesktopCall::exit_application), 0u);
}

TEST_F(TrayTest, HideToTray)
{
    struct Case {
        const char* name;
        bool setup;
        bool icon;
        bool self_test;
        bool hide_fails;
        bool hidden;
        Actions actions;
    };
    const Case cases[] = {
        {"icon present", true, true, false, false, true, {"hide"}},
        {"no icon", true, false, false, false, false, {}},
        {"no icon in self-test", true, false, true, false, true, {"hide"}},
        {"no main window", false, true, true, false, false, {}},
        {"hiding fails", true, true, false, true, false, {"hide", "open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_desktop().reset();
        fake_desktop().set_window({.visible = true});
        fake_tray_icon().set_host(c.icon);
        shell::reset_answers();
        if (c.self_test)
            enter_self_test();
        main_window() = 0;
        flags::tray_available = false;
        if (c.setup) {
            ASSERT_TRUE(set_up());
        }
        fake_desktop().reset(); // only what hiding does is looked at
        fake_desktop().set_window({.visible = true});
        if (c.hide_fails)
            fake_desktop().fail(DesktopCall::hide);
        EXPECT_EQ(hide_to_tray(), c.hidden);
        EXPECT_EQ(flags::tray_hidden.load(), c.hidden);
        EXPECT_EQ(window_visible(), !c.hidden);
        EXPECT_EQ(page_actions(), c.actions);
        flags::tray_hidden = false;
    }
}

TEST_F(TrayTest, RestoreWindow)
{
    // Without a main window only the game's mark is cleared.
    flags::hidden_by_game = true;
    flags::tray_hidden = true;
    restore_window();
    EXPECT_FALSE(flags::hidden_by_game.load());
    EXPECT_TRUE(flags::tray_hidden.load());
    EXPECT_TRUE(page_actions().empty());

    ASSERT_TRUE(set_up());
    fake_desktop().set_window({.visible = false, .minimized = true});
    fake_desktop().fail(DesktopCall::unminimize); // ignored: show and focus still happen
    restore_window();
    EXPECT_FALSE(flags::tray_hidden.load());
    EXPECT_TRUE(window_visible());
    EXPECT_EQ(fake_desktop().count(DesktopCall::focus), 1u);
    EXPECT_EQ(page_actions(), (Actions{"open"}));

    // In self-test the window is left alone; the page still hears of it.
    enter_self_test();
    fake_desktop().reset();
    flags::tray_hidden = true;
    restore_window();
    EXPECT_FALSE(flags::tray_hidden.load());
    EXPECT_EQ(fake_desktop().count(DesktopCall::show), 0u);
    EXPECT_EQ(page_actions(), (Actions{"open"}));
}

TEST_F(TrayTest, NotificationAreaRestart)
{
    ASSERT_TRUE(set_up());
    ASSERT_TRUE(hide_to_tray());
    fake_desktop().reset();

    // The panel goes: the icon cannot be added again, the page hears of it and the window comes back.
    fake_tray_icon().host_restarts(false);
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), error_no_notification_area);
    EXPECT_TRUE(window_visible());
    EXPECT_EQ(page_actions(), (Actions{"unavailable", "open"}));

    // The panel is back: the icon is in it again, nothing else changes.
    fake_desktop().reset();
    fake_desktop().set_window({.visible = true});
    fake_tray_icon().host_restarts(true);
    EXPECT_TRUE(flags::tray_available.load());
    EXPECT_EQ(flags::tray_error.load(), 0u);
    EXPECT_EQ(page_actions(), (Actions{"available"}));

    // A visible window stays as it is when the panel goes.
    fake_desktop().reset();
    fake_desktop().set_window({.visible = true});
    fake_tray_icon().host_restarts(false);
    EXPECT_EQ(page_actions(), (Actions{"unavailable"}));
    EXPECT_EQ(fake_desktop().count(DesktopCall::show), 0u);
}

TEST_F(TrayTest, RetryAddsAMissingIcon)
{
    fake_tray_icon().set_host(false);
    ASSERT_TRUE(set_up());
    retry_tray_icon();
    EXPECT_FALSE(flags::tray_available.load());
    EXPECT_TRUE(page_actions().empty());

    fake_tray_icon().set_host(true); // a panel that does not announce itself
    retry_tray_icon();
    EXPECT_TRUE(flags::tray_available.load());
    EXPECT_EQ(page_actions(), (Actions{"available"}));

    retry_tray_icon(); // present already: not added again
    EXPECT_EQ(fake_tray_icon().count(TrayCall::add), 3u);
}

TEST_F(TrayTest, GameHidesAndRestoresTheWindow)
{
    ASSERT_TRUE(set_up());
    hide_for_game();
    EXPECT_FALSE(window_visible());
    EXPECT_TRUE(flags::hidden_by_game.load());
    restore_after_game();
    EXPECT_TRUE(window_visible());
    EXPECT_FALSE(flags::hidden_by_game.load());
    EXPECT_EQ(page_actions(), (Actions{"hide", "open"}));
}

TEST_F(TrayTest, GameLeavesAWindowThePlayerHidOrRestored)
{
    ASSERT_TRUE(set_up());
    // Hidden by the player before the game started: it stays hidden when the game ends.
    ASSERT_TRUE(hide_to_tray());
    hide_for_game();
    EXPECT_FALSE(flags::hidden_by_game.load());
    restore_after_game();
    EXPECT_FALSE(window_visible());
    EXPECT_TRUE(flags::tray_hidden.load());
    EXPECT_EQ(page_actions(), (Actions{"hide", "refresh"}));

    // Restored by the player while the game runs: not restored again.
    restore_window();
    flags::tray_hidden = false;
    fake_desktop().reset();
    fake_desktop().set_window({.visible = true});
    hide_for_game();
    fake_tray_icon().double_click();
    restore_after_game();
    EXPECT_EQ(page_actions(), (Actions{"hide", "open", "refresh"}));
    EXPECT_EQ(fake_desktop().count(DesktopCall::show), 1u);

    // No icon: the game's start cannot hide the window.
    fake_tray_icon().host_restarts(false);
    fake_desktop().reset();
    fake_desktop().set_window({.visible = true});
    hide_for_game();
    EXPECT_TRUE(window_visible());
    EXPECT_FALSE(flags::hidden_by_game.load());
}

} // namespace
} // namespace kd::tray::test
