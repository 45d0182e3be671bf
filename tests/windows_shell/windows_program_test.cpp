// Kestrova-Drulk.exe itself, started as a player starts it, in the test run's own prefix. There is no web
// view runtime here, so every start ends at the message box that says so: the test reads it, answers it
// and sees the program end with the start-failure code.
#include "support/temp_dir.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kd::test {
namespace {

namespace fs = std::filesystem;

constexpr int start_failure_code = 1;
constexpr int handover_code = 0;
// Limits that only a hung program reaches.
constexpr DWORD hang_limit_ms = 60000;

const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrovaDrulkLauncher";

fs::path launcher_build()
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(KD_LAUNCHER)));
}

// A started program; ended at the latest with the object.
class Started {
public:
    Started(const fs::path& program, const std::wstring& arguments)
    {
        std::wstring line = L"\"" + program.wstring() + L"\"";
        if (!arguments.empty())
            line += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                program.parent_path().c_str(), &startup, &info)) {
            ADD_FAILURE() << "cannot start " << program.string() << ": " << ::GetLastError();
            return;
        }
        ::CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
    }
    ~Started()
    {
        if (!m_process)
            return;
        if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(m_process, 99);
            ::WaitForSingleObject(m_process, INFINITE);
        }
        ::CloseHandle(m_process);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    HANDLE process() const { return m_process; }
    DWORD pid() const { return m_pid; }

    // The exit code, or none when the program is still running after the limit.
    std::optional<DWORD> wait_exit(DWORD limit_ms = hang_limit_ms) const
    {
        if (!m_process || ::WaitForSingleObject(m_process, limit_ms) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
};

// The message box (dialog class #32770) of the process, once it is there; none when the process ended first
// or the limit passed.
HWND message_box_of(const Started& program, DWORD limit_ms = hang_limit_ms)
{
    struct Search {
        DWORD pid;
        HWND found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        Search search{program.pid(), nullptr};
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD pid = 0;
                ::GetWindowThreadProcessId(window, &pid);
                wchar_t name[16] = {};
                ::GetClassNameW(window, name, 16);
                // Visible only once the box is built, its texts in place.
                if (pid == s->pid && std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // Waiting on the process: an end of the program ends the search at once.
        if (::WaitForSingleObject(program.process(), 20) != WAIT_TIMEOUT)
            return nullptr;
    }
    return nullptr;
}

// The texts of the box's static controls (the message; the icon's is empty), one after the other.
std::wstring box_text(HWND box)
{
    std::wstring text;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            ::GetClassNameW(child, name, 16);
            if (::lstrcmpiW(name, L"Static") == 0) {
                wchar_t part[2048] = {};
                ::GetWindowTextW(child, part, 2048);
                *reinterpret_cast<std::wstring*>(data) += part;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

void answer(HWND box)
{
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// The program, copied under a name into a folder of its own (no web view loader beside it).
fs::path install_copy(const TempDir& dir, const std::wstring& name)
{
    const fs::path folder = dir.path() / L"Programs" / L"Kestrova Drulk";
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    fs::copy_file(launcher_build(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

void set_uninstall_value(const wchar_t* name, const std::wstring& text, bool with_nul = true)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, uninstall_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                  nullptr),
        ERROR_SUCCESS);
    // Without its NUL: the text followed in memory by another unit, so that nothing can take a NUL from there.
    const std::wstring data = with_nul ? text : text + L"X";
    const DWORD size = static_cast<DWORD>((text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t));
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
    ::RegCloseKey(key);
}

std::optional<std::wstring> uninstall_value(const wchar_t* name)
{
    wchar_t data[256] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, uninstall_key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Runs the program to its message box, answers it and expects the start-failure code.
void run_to_the_box(const fs::path& program, const std::wstring& arguments = L"")
{
    Started started(program, arguments);
    HWND box = message_box_of(started);
    ASSERT_NE(box, nullptr) << "no message box";
    answer(box);
    EXPECT_EQ(started.wait_exit(), std::optional<DWORD>(start_failure_code));
}

class WindowsProgramTest : public ::testing::Test {
protected:
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key.c_str()); }

    TempDir dir;
};

TEST_F(WindowsProgramTest, WithoutTheWebViewRuntimeItSaysWhereToGetItAndEndsWithTheStartFailureCode)
{
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    Started started(program, L"");
    HWND box = message_box_of(started);
    ASSERT_NE(box, nullptr) << "the program ended or hung without its message box";
    const std::wstring text = box_text(box);
    EXPECT_NE(text.find(L"WebView2"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    answer(box);
    EXPECT_EQ(started.wait_exit(), std::optional<DWORD>(start_failure_code));
}

TEST_F(WindowsProgramTest, WithTheLoaderBesideItTheStartFailsWithoutHanging)
{
    // The loader alone is not yet enough: this build has no web view host. It says so on the standard error
    // stream and ends with the start-failure code, without a box to answer.
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    write_file(program.parent_path() / "WebView2Loader.dll", "not a real loader");
    Started started(program, L"");
    EXPECT_EQ(started.wait_exit(), std::optional<DWORD>(start_failure_code));
}

TEST_F(WindowsProgramTest, InSelfTestTheReportNamesTheMissingRuntimeAndNoBoxWaitsForAnAnswer)
{
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    const fs::path temp = dir.path() / L"temp";
    fs::create_directories(temp);
    // The program's temporary folder, where the report goes, is the test's own.
    wchar_t previous[MAX_PATH + 1] = {};
    const DWORD had = ::GetEnvironmentVariableW(L"TMP", previous, MAX_PATH + 1);
    ::SetEnvironmentVariableW(L"TMP", temp.c_str());
    Started started(program, L"--self-test");
    ::SetEnvironmentVariableW(L"TMP", had ? previous : nullptr);
    EXPECT_EQ(message_box_of(started), nullptr);
    EXPECT_EQ(started.wait_exit(), std::optional<DWORD>(start_failure_code));
    // The program's own folder below the temporary one holds it.
    std::vector<fs::path> reports;
    for (const auto& entry : fs::recursive_directory_iterator(temp))
        if (entry.path().filename() == L"KestrovaDrulk-1.0.3-test.json")
            reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(read_file(reports[0]), R"({"error":"The Microsoft Edge WebView2 Runtime is not installed"})");
}

TEST_F(WindowsProgramTest, ASecondStartHandsOverToTheRunningLauncherAndEndsWithZero)
{
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    Started first(program, L"");
    HWND box = message_box_of(first); // by now the first holds the single-instance event
    ASSERT_NE(box, nullptr);
    for (int start = 0; start < 2; ++start) {
        Started second(program, L"");
        EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(handover_code));
    }
    answer(box);
    EXPECT_EQ(first.wait_exit(), std::optional<DWORD>(start_failure_code));
}

TEST_F(WindowsProgramTest, TheUninstallEntryShowsTheVersionOnlyWhenItNamesThisVeryFolder)
{
    struct Case {
        const char* name;
        std::wstring program_name;
        int location; // 0 the folder, 1 with a trailing backslash, 2 in upper case, 3 without its NUL
        bool refreshed;
    };
    const std::vector<Case> cases = {
        {"the installed program in its folder", L"Kestrova-Drulk.exe", 0, true},
        {"another file name", L"kestrova-drulk.exe", 0, false},
        {"a trailing backslash", L"Kestrova-Drulk.exe", 1, false},
        {"another letter case", L"Kestrova-Drulk.exe", 2, false},
        {"a location without its NUL", L"Kestrova-Drulk.exe", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key.c_str());
        TempDir own;
        const fs::path program = install_copy(own, c.program_name);
        std::wstring location = program.parent_path().wstring();
        if (c.location == 1)
            location += L"\\";
        if (c.location == 2)
            ::CharUpperBuffW(location.data(), static_cast<DWORD>(location.size()));
        set_uninstall_value(L"InstallLocation", location, c.location != 3);
        set_uninstall_value(L"DisplayVersion", L"0.9.0");
        run_to_the_box(program);
        EXPECT_EQ(uninstall_value(L"DisplayVersion"), std::optional<std::wstring>(c.refreshed ? L"1.0.3" : L"0.9.0"));
    }
}

TEST_F(WindowsProgramTest, AfterALauncherUpdateItWaitsForTheOldProcessToEnd)
{
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    // The old launcher, held at its message box.
    Started old_launcher(program, L"");
    HWND old_box = message_box_of(old_launcher);
    ASSERT_NE(old_box, nullptr);
    Started updated(program, L"--after-launcher-update " + std::to_wstring(old_launcher.pid()));
    // While the old one runs the new one goes no further: it neither hands over to it (exit 0) nor shows a
    // box of its own (the wait lasts up to 15 s).
    EXPECT_EQ(message_box_of(updated, 2000), nullptr);
    EXPECT_EQ(updated.wait_exit(0), std::nullopt);
    answer(old_box);
    EXPECT_EQ(old_launcher.wait_exit(), std::optional<DWORD>(start_failure_code));
    HWND box = message_box_of(updated);
    ASSERT_NE(box, nullptr);
    answer(box);
    EXPECT_EQ(updated.wait_exit(), std::optional<DWORD>(start_failure_code));
}

} // namespace
} // namespace kd::test
