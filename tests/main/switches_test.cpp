/*
 * Checks how command-line switches are recognised and how the shell's answers depend on them.
 * Tests set a command line on the fake platform, then ask either the switch functions directly or
 * the shell functions after the answers have been installed.
 */
#include "main/switches.h"

#include "common/shell_link.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace kd::app {
namespace {

TEST(Switches, ByteExactArgumentsOnly)
{
    struct Case {
        const char* name;
        std::vector<std::string> command_line;
        bool self_test;
    };
    // A switch counts only as a whole argument with the same bytes, at any position. The first
    // element is searched too, so a command line of just "--self-test" is a match.
    const Case cases[] = {
        {"no arguments", {"/opt/kd/kestrova-drulk"}, false},
        {"first argument", {"/opt/kd/kestrova-drulk", "--self-test"}, true},
        {"after other arguments", {"kd", "MFighter", "60", "--self-test"}, true},
        {"program path itself", {"--self-test"}, true},
        {"capitals", {"kd", "--SELF-TEST"}, false},
        {"with a value", {"kd", "--self-test=1"}, false},
        {"single dash", {"kd", "-self-test"}, false},
        {"prefix of an argument", {"kd", "--self-tests"}, false},
        {"inside an argument", {"kd", "x --self-test"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().set_command_line(c.command_line);
        EXPECT_EQ(is_self_test(), c.self_test);
        EXPECT_EQ(has_switch(self_test_switch), c.self_test);
        EXPECT_FALSE(has_switch(online_switch));
    }
}

TEST(Switches, InstalledAnswersReadTheCommandLine)
{
    // Installed once, before either command line is set: the answers have to read the command line
    // when asked, not keep what it said at installation.
    install_shell_answers();
    platform::fake().set_command_line(std::vector<std::string>{"kd", "--online"});
    EXPECT_FALSE(shell::is_self_test());
    EXPECT_TRUE(shell::online_switch());
    platform::fake().set_command_line(std::vector<std::string>{"kd", "--self-test", "--tray"});
    EXPECT_TRUE(shell::is_self_test());
    EXPECT_FALSE(shell::online_switch());
    EXPECT_TRUE(has_switch(tray_switch));
}

} // namespace
} // namespace kd::app
