#pragma once

#include "tray/tray.h"
#include "tray/tray_internal.h"

#include "common/process_flags.h"
#include "common/shell_link.h"
#include "flow/flow_state.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_tray_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::tray::test {

// Every tray test starts with the process-wide values at their start-up state, a fresh flow, a visible
// window with a page, and a desktop whose notification area holds the icon.
class TrayTest : public testing::Test {
protected:
    TrayTest()
    {
        flags::tray_available = false;
        flags::tray_hidden = false;
        flags::hidden_by_game = false;
        flags::quitting = false;
        flags::tray_hooked = false;
        flags::tray_error = 0;
        flags::tray_notices = 0;
        flags::ui_language = 0;
        flags::hide_after_game = true;
        flags::close_to_tray = true;
        flags::launcher_applying = false;
        flags::launcher_required = false;
        main_window() = 0;
        shell::reset_answers();
        *flow::flow_state().lock() = flow::new_flow_state();
        platform::fake_desktop().set_window({.visible = true});
        platform::fake_tray_icon().set_host(true);
    }
    ~TrayTest() override
    {
        shell::reset_answers();
        flags::launcher_applying = false;
        flags::quitting = false;
        main_window() = 0;
    }

    // The setup as the main window does it, without starting the tray thread; whether it succeeded.
    bool set_up()
    {
        threads_started = 0;
        return setup_tray([] { return true; }, [this](std::function<void()>) { ++threads_started; })
            .ok();
    }

    static void enter_self_test()
    {
        shell::install_answers({.is_self_test = [] { return true; }});
    }

    // The actions the page's tray hook was called with, in order.
    static std::vector<std::string> page_actions()
    {
        std::vector<std::string> actions;
        for (const auto& record : platform::fake_desktop().calls()) {
            if (record.call != platform::DesktopCall::run_page_script)
                continue;
            const std::string prefix = "window.kdTray?.('";
            const std::string& script = record.argument;
            EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
            EXPECT_EQ(script.substr(script.size() - 2), "')") << script;
            actions.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 2));
        }
        return actions;
    }

    static bool window_visible() { return platform::fake_desktop().window().visible; }

    int threads_started = 0;
};

} // namespace kd::tray::test
