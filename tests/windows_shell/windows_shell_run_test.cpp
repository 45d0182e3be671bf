// Kestrova-Drulk.exe run whole with the fake web view runtime beside it: the window, its view and the tray
// icon are made as on a player's machine. The fake runs no script, so the page never lays the window out and
// the interface watchdog is what shows it.
#include "support/temp_dir.h"
#include "windows_shell/started_program.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kd::test {
namespace {

constexpr UINT tray_callback = 0x8472;

// The program, copied with the fake runtime as the loader beside it.
fs::path install_with_fake_runtime(const TempDir& dir)
{
    const fs::path folder = dir.path() / L"Programs" / L"Kestrova Drulk";
    fs::create_directories(folder);
    const fs::path copy = folder / L"Kestrova-Drulk.exe";
    fs::copy_file(launcher_build(), copy, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(std::u8string(reinterpret_cast<const char8_t*>(KD_FAKE_WEBVIEW2))),
        folder / L"WebView2Loader.dll", fs::copy_options::overwrite_existing);
    return copy;
}

// Waits until the condition holds; false when the program ended first or only a hang reaches the limit.
bool wait_until(const Started& program, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hang_limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        if (::WaitForSingleObject(program.process(), 20) != WAIT_TIMEOUT)
            return condition();
    }
    return false;
}

TEST(WindowsShellRun, TheWindowComesUpWithItsTrayIconHidesToItAndASecondStartHandsOver)
{
    TempDir dir;
    const fs::path program = install_with_fake_runtime(dir);
    Started launcher(program, L"");

    HWND window = nullptr;
    ASSERT_TRUE(wait_until(launcher, [&] { return (window = window_of(launcher.pid(), L"KestrovaDrulkWindow")); }))
        << "no main window";
    // Hidden until the page lays it out; the page never does here, so the watchdog shows it.
    EXPECT_FALSE(::IsWindowVisible(window));
    ASSERT_TRUE(wait_until(launcher, [&] { return ::IsWindowVisible(window) != FALSE; })) << "never shown";
    wchar_t title[64] = {};
    ::GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Kestrova Drulk");
    EXPECT_EQ(::GetWindowLongPtrW(window, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX), 0);

    const HWND tray = window_of(launcher.pid(), L"KestrovaDrulkTray");
    ASSERT_NE(tray, nullptr) << "no tray icon";

    // Closed with close-to-tray on (the default) it hides to the tray; a double click brings it back.
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until(launcher, [&] { return !::IsWindowVisible(window); })) << "it neither hid nor ended";
    ASSERT_TRUE(::IsWindow(window));
    ::SendMessageW(tray, tray_callback, 1, WM_LBUTTONDBLCLK);
    ASSERT_TRUE(wait_until(launcher, [&] { return ::IsWindowVisible(window) != FALSE; })) << "not restored";

    // A second start hands over to the running one and ends with 0. (The running one brings its window
    // forward only once the page has revealed it, which this page never does.)
    for (int start = 0; start < 2; ++start) {
        Started second(program, L"");
        EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(handover_code));
    }
    EXPECT_EQ(launcher.wait_exit(0), std::nullopt); // still running
    EXPECT_TRUE(::IsWindow(window));
}

fs::path local_app_data()
{
    wchar_t* folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        return {};
    fs::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

// A folder of that name below the root, or none.
std::optional<fs::path> folder_below(const fs::path& root, const std::wstring& name)
{
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == name && it->is_directory())
            return it->path();
    return std::nullopt;
}

TEST(WindowsShellRun, ThePagesDataGoesToTheUsersFolderAndInSelfTestToAPrivateOneOfItsOwn)
{
    TempDir dir;
    const fs::path program = install_with_fake_runtime(dir);
    const fs::path player_data = local_app_data() / L"com.kestrova.drulk.launcher";
    ASSERT_FALSE(player_data.empty());
    struct Case {
        const char* name;
        std::wstring arguments;
        bool self_test;
    };
    const std::vector<Case> cases = {{"a player's start", L"", false}, {"self-test", L"--self-test", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code removed;
        fs::remove_all(player_data, removed);
        ASSERT_FALSE(removed) << removed.message();
        const fs::path temp = dir.path() / (c.self_test ? L"temp-test" : L"temp");
        fs::create_directories(temp);
        std::optional<Started> launcher;
        {
            TempForChildren own(temp);
            launcher.emplace(program, c.arguments);
        }
        HWND window = nullptr;
        ASSERT_TRUE(wait_until(*launcher, [&] { return (window = window_of(launcher->pid(), L"KestrovaDrulkWindow")); }));
        // The self-test window is shown at once (its page must paint); a player's waits for the layout or
        // the watchdog.
        ASSERT_TRUE(wait_until(*launcher, [&] { return ::IsWindowVisible(window) != FALSE; }));
        // The view makes its folder; then the other one is not there.
        const std::function<bool()> private_profile = [&] { return folder_below(temp, L"kd-qa-profile080").has_value(); };
        const std::function<bool()> player_profile = [&] { return fs::is_directory(player_data); };
        EXPECT_TRUE(wait_until(*launcher, c.self_test ? private_profile : player_profile));
        EXPECT_FALSE(c.self_test ? player_profile() : private_profile());
    }
}

} // namespace
} // namespace kd::test
