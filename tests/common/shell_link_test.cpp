#include "common/process_flags.h"
#include "common/shell_link.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(ProcessFlags, StartValuesAndClampedStores)
{
    EXPECT_TRUE(flags::close_to_tray.load());
    EXPECT_TRUE(flags::hide_after_game.load());
    EXPECT_FALSE(flags::launcher_applying.load());
    EXPECT_EQ(flags::rate_limit_mib.load(), 0u);

    struct Case {
        const char* name;
        void (*set)(std::uint64_t);
        std::atomic<std::uint32_t>& flag;
        std::uint64_t given;
        std::uint32_t stored;
    };
    const Case cases[] = {
        {"rate within", flags::set_rate_limit_mib, flags::rate_limit_mib, 1000, 1000},
        {"rate above", flags::set_rate_limit_mib, flags::rate_limit_mib, 5000, 1000},
        {"rate beyond 32 bits", flags::set_rate_limit_mib, flags::rate_limit_mib, 1ull << 40, 1000},
        {"workers above", flags::set_worker_override, flags::worker_override, 12, 8},
        {"workers automatic", flags::set_worker_override, flags::worker_override, 0, 0},
        {"language above", flags::set_ui_language, flags::ui_language, 7, 2},
        {"language within", flags::set_ui_language, flags::ui_language, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(c.given);
        EXPECT_EQ(c.flag.load(), c.stored);
    }
}

TEST(ShellLink, DefaultsThenInstalledAnswersMerge)
{
    EXPECT_FALSE(shell::is_self_test());
    EXPECT_FALSE(shell::online_switch());
    EXPECT_FALSE(shell::site_maintenance_active());

    shell::install_answers({.is_self_test = [] { return true; }});
    shell::install_answers({.site_maintenance_active = [] { return true; }});
    EXPECT_TRUE(shell::is_self_test()) << "a later install keeps earlier answers";
    EXPECT_FALSE(shell::online_switch());
    EXPECT_TRUE(shell::site_maintenance_active());

    flags::launcher_required = true;
    EXPECT_TRUE(shell::launcher_required());
    EXPECT_FALSE(shell::launcher_applying());

    shell::reset_answers();
    EXPECT_FALSE(shell::is_self_test());
    EXPECT_FALSE(shell::site_maintenance_active());
}

} // namespace
} // namespace kd
