// The autostart command over the real Win32 desktop: the Run value it writes, reads back and removes.
#include "main/autostart.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/windows/windows_desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kd::app {
namespace {

// The iterator pair copies character by character without decoding anything, which is enough for
// plain ASCII names.
const std::wstring run_key(platform::autostart_run_key.begin(), platform::autostart_run_key.end());
const std::wstring value_name(platform::autostart_value_name.begin(), platform::autostart_value_name.end());

// Asks the registry directly instead of the desktop under test, so an error shared by its writer
// and reader cannot hide. A missing value, a type other than REG_SZ or a text beyond 512 units
// with its NUL gives none.
std::optional<std::wstring> run_value()
{
    wchar_t data[512] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key.c_str(), value_name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Pairs the real desktop, which touches the current user's registry, with the fake platform, which
// supplies the program's path. Removing the value on both sides lets a test start from none and
// leave none behind.
class WindowsAutostart : public testing::Test {
protected:
    void SetUp() override
    {
        platform::install_desktop(&desktop);
        (void)desktop.remove_autostart();
    }
    void TearDown() override
    {
        (void)desktop.remove_autostart();
        // Put back while the member still exists; otherwise the installed pointer would outlive
        // the desktop it points to.
        platform::install_desktop(&platform::fake_desktop());
    }

    platform::WindowsDesktop desktop;
};

TEST_F(WindowsAutostart, TheRunValueStartsTheRunningProgramWithTheTraySwitch)
{
    // The space needs the quotes, and the accented letter shows whether the path survives
    // conversion.
    platform::fake().set_executable_path(platform::Path(L"C:\\Users\\P\u00e9ter\\Kestrova Drulk\\Kestrova-Drulk.exe"));
    Reply enabled = autostart(true);
    ASSERT_FALSE(enabled.rejected) << enabled.text;
    EXPECT_EQ(enabled.value, true);
    EXPECT_EQ(run_value(), std::optional<std::wstring>(L"\"C:\\Users\\P\u00e9ter\\Kestrova Drulk\\Kestrova-Drulk.exe\" --tray"));
    EXPECT_TRUE(autostart_enabled());

    // Another build's value (an older path) is not this one's: enabling rewrites it.
    ASSERT_EQ(desktop.write_autostart("\"C:\\Old\\Kestrova-Drulk.exe\" --tray"), platform::status_ok);
    EXPECT_FALSE(autostart_enabled());
    EXPECT_FALSE(autostart(true).rejected);
    EXPECT_TRUE(autostart_enabled());

    Reply disabled = autostart(false);
    ASSERT_FALSE(disabled.rejected) << disabled.text;
    EXPECT_EQ(disabled.value, false);
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(autostart(false).rejected); // nothing to remove: nothing is done
}

TEST_F(WindowsAutostart, APathTheValueCannotHoldIsRefusedAndNothingIsWritten)
{
    // 250 units of path fit (with the quotes, the space and the switch, 259); 251 do not.
    const std::wstring folder = L"C:\\";
    const std::wstring name = L".exe";
    // The length counts the folder and extension: 251 units are 3 + 244 + 4.
    const auto path_of = [&](std::size_t units) { return folder + std::wstring(units - folder.size() - name.size(), L'k') + name; };
    platform::fake().set_executable_path(platform::Path(path_of(251)));
    Reply refused = autostart(true);
    EXPECT_TRUE(refused.rejected);
    EXPECT_EQ(refused.text, "Path too long");
    // SetUp left no value, so none here means the refusal came before any write.
    EXPECT_EQ(run_value(), std::nullopt);

    platform::fake().set_executable_path(platform::Path(path_of(250)));
    Reply enabled = autostart(true);
    EXPECT_FALSE(enabled.rejected) << enabled.text;
    EXPECT_TRUE(autostart_enabled());
}

} // namespace
} // namespace kd::app
