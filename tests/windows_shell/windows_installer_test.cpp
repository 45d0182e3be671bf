// The installer as a player's silent install and uninstall run it, in the test run's own prefix: where the
// program lands, its Start-menu shortcut, the per-user uninstall entry and the start-up refresh that reads
// it, and an uninstall that takes all of that away but leaves the player's game folder.
#include "support/temp_dir.h"
#include "windows_shell/started_program.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kd::test {
namespace {

fs::path installer_build()
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(KD_INSTALLER)));
}

fs::path known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    fs::path result;
    if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK)
        result = path;
    ::CoTaskMemFree(path);
    return result;
}

// What the shortcut starts, read through the shell; empty when it cannot be read.
fs::path shortcut_target(const fs::path& link)
{
    fs::path target;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return target;
    IShellLinkW* shell_link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
            reinterpret_cast<void**>(&shell_link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))
                && SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0)))
                target = path;
            file->Release();
        }
        shell_link->Release();
    }
    ::CoUninitialize();
    return target;
}

// The uninstall entry's key, there or not.
bool uninstall_key_exists()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// The uninstaller hands its work to a copy of itself in the temporary folder and ends at once; the copy is
// done when the uninstaller file is gone. Whether that happened within the limit.
bool uninstalled(const fs::path& uninstaller)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hang_limit_ms);
    HANDLE change = ::FindFirstChangeNotificationW(uninstaller.parent_path().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME);
    bool gone = false;
    while (!(gone = !fs::exists(uninstaller) && !uninstall_key_exists())
           && std::chrono::steady_clock::now() < deadline) {
        if (change == INVALID_HANDLE_VALUE || ::WaitForSingleObject(change, 100) == WAIT_OBJECT_0)
            ::FindNextChangeNotification(change);
    }
    if (change != INVALID_HANDLE_VALUE)
        ::FindCloseChangeNotification(change);
    return gone;
}

TEST(WindowsInstallerTest, ASilentInstallAndUninstallLeaveOnlyThePlayersGameFolder)
{
    const fs::path folder = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Kestrova Drulk";
    const fs::path program = folder / L"Kestrova-Drulk.exe";
    const fs::path uninstaller = folder / L"Uninstall.exe";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / L"Kestrova Drulk.lnk";
    ASSERT_FALSE(fs::exists(folder)) << "the prefix already holds an installation";

    ASSERT_EQ(Started(installer_build(), L"/S").wait_exit(), std::optional<DWORD>(0));
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(fs::file_size(program), fs::file_size(launcher_build()));
    EXPECT_TRUE(fs::is_regular_file(uninstaller));
    ASSERT_TRUE(fs::is_regular_file(shortcut));
    EXPECT_EQ(shortcut_target(shortcut), program);

    const struct {
        const wchar_t* name;
        std::wstring value;
    } values[] = {
        {L"DisplayName", L"Kestrova Drulk"},
        {L"DisplayVersion", L"1.0.3"},
        {L"Publisher", L"Kestrova Drulk"},
        {L"InstallLocation", folder.wstring()},
        {L"DisplayIcon", program.wstring() + L",0"},
        {L"UninstallString", L"\"" + uninstaller.wstring() + L"\""},
    };
    for (const auto& v : values)
        EXPECT_EQ(uninstall_value(v.name), std::optional<std::wstring>(v.value)) << fs::path(v.name).string();

    // The installed program finds its own folder in the entry: an older version there is brought up to date.
    set_uninstall_value(L"DisplayVersion", L"0.9.0");
    run_to_the_box(program);
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), std::optional<std::wstring>(L"1.0.3"));

    const fs::path game = folder / L"Game" / L"system";
    fs::create_directories(game);
    write_file(game / L"L2.exe", "the player's game");

    // The entry's UninstallString, checked above, names it.
    EXPECT_EQ(Started(uninstaller, L"/S").wait_exit(), std::optional<DWORD>(0));
    EXPECT_TRUE(uninstalled(uninstaller));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_FALSE(uninstall_key_exists());
    EXPECT_EQ(read_file(game / L"L2.exe"), "the player's game");

    fs::remove_all(folder);
}

} // namespace
} // namespace kd::test
