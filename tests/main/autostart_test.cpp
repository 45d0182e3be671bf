/*
 * Runs the autostart command against the fake desktop and checks the stored entry, the number of
 * desktop calls and the answer. The entry is a command line made from the executable's path, so
 * the fixture sets that path before each test. Autostart counts as enabled only when the stored
 * entry is this program's own line. The command compares first, writes or removes only on a
 * difference, and reads the entry back after writing.
 */
#include "main/autostart.h"

#include "main/command_call.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace kd::app {
namespace {

using platform::DesktopCall;
using platform::fake;
using platform::fake_desktop;
using test::call_command;

// The space in the folder name makes the quotes around the path in the entry necessary.
constexpr const char* program = "/opt/kestrova drulk/kestrova-drulk";

class Autostart : public testing::Test {
protected:
    Autostart() { fake().set_executable_path(platform::Path(program)); }
};

TEST_F(Autostart, WritesAndRemovesOnlyOnChange)
{
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").answered("true"));
    EXPECT_EQ(fake_desktop().autostart(), "\"/opt/kestrova drulk/kestrova-drulk\" --tray");
    EXPECT_TRUE(autostart_enabled());

    // The entry is already as asked, so the count of writes stays at 1.
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").answered("true"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::write_autostart), 1u);

    // Another program's entry (an older path) is not this one's: enabling rewrites it.
    fake_desktop().set_autostart("\"/old/kestrova-drulk\" --tray");
    EXPECT_FALSE(autostart_enabled());
    // Turning off leaves a foreign entry alone: for this program autostart is already off, so
    // nothing is removed.
    EXPECT_TRUE(call_command("autostart", R"({"enable":false})").answered("false"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::remove_autostart), 0u);
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").answered("true"));
    EXPECT_TRUE(call_command("autostart", R"({"enable":false})").answered("false"));
    EXPECT_EQ(fake_desktop().autostart(), std::nullopt);
}

TEST_F(Autostart, FailuresKeepTheEntry)
{
    fake_desktop().fail_status(DesktopCall::write_autostart, 5);
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("Windows error 5"));
    EXPECT_EQ(fake_desktop().autostart(), std::nullopt);

    // A write that reports success but does not read back as asked: the entry written is not left behind.
    fake_desktop().reset();
    // With reads failing, the write goes through but cannot be confirmed. The command then takes
    // the entry out again and reports code 0, since the write itself gave no error.
    fake_desktop().fail_status(DesktopCall::read_autostart, 2);
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("Windows error 0"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::write_autostart), 1u);
    EXPECT_EQ(fake_desktop().autostart(), std::nullopt);

    fake_desktop().reset();
    // Without the executable's path there is no command line to store. The caller gets the error's
    // detail text, not its "disk" key.
    fake().inject({.operation = platform::Operation::executable_path, .times = 0,
                   .error = {"disk", "cannot read /proc/self/exe"}});
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("cannot read /proc/self/exe"));
}

TEST_F(Autostart, AProgramTheDesktopCannotStartIsRefusedBeforeAnyWrite)
{
    fake_desktop().fail(DesktopCall::check_autostart_program, "Percent sign in path");
    // A program that cannot be registered counts as not enabled; the query itself does not fail.
    EXPECT_FALSE(autostart_enabled());
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("Percent sign in path"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::write_autostart), 0u);
    EXPECT_EQ(fake_desktop().autostart(), std::nullopt);
    // Nothing to remove: off is already the state in force.
    EXPECT_TRUE(call_command("autostart", R"({"enable":false})").answered("false"));
}

TEST_F(Autostart, DataLongerThanTheBufferIsRefused)
{
    // The quotes, the space and "--tray" add 9 units to the path: 250 units fit, 251 do not.
    fake().set_executable_path(platform::Path("/" + std::string(249, 'a')));
    // 1 + 249 = 250 units of path and 9 more make 259, the longest line accepted.
    EXPECT_TRUE(autostart_command_line());
    // One letter more makes 260 units, which is refused.
    fake().set_executable_path(platform::Path("/" + std::string(250, 'a')));
    auto line = autostart_command_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().detail, "Path too long");
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("Path too long"));
    // Counted in UTF-16 units: 125 two-byte letters are 125 units, not 250.
    std::string cyrillic;
    for (int i = 0; i < 124; ++i)
        cyrillic += "\xD0\xB0";
    fake().set_executable_path(platform::Path("/" + cyrillic));
    EXPECT_TRUE(autostart_command_line());
}

TEST_F(Autostart, SelfTestTouchesNothing)
{
    // In self-test mode the refusal comes before the entry is even read, so both counts stay at 0.
    fake().set_command_line(std::vector<std::string>{program, "--self-test"});
    EXPECT_TRUE(call_command("autostart", R"({"enable":true})").rejected("Autostart disabled in test"));
    EXPECT_EQ(fake_desktop().count(DesktopCall::read_autostart), 0u);
    EXPECT_EQ(fake_desktop().count(DesktopCall::write_autostart), 0u);
}

} // namespace
} // namespace kd::app
