// Kestrova-Drulk.exe itself, started as a player starts it, in the test run's own prefix. There is no web
// view runtime here, so every start ends at the message box that says so: the test reads it, answers it
// and sees the program end with the start-failure code.
#include "support/temp_dir.h"
#include "windows_shell/started_program.h"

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

// The program, copied under a name into a folder of its own (no web view loader beside it).
fs::path install_copy(const TempDir& dir, const std::wstring& name)
{
    const fs::path folder = dir.path() / L"Programs" / L"Kestrova Drulk";
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    fs::copy_file(launcher_build(), copy, fs::copy_options::overwrite_existing);
    return copy;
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

// The self-test reports below the folder (the program's own folder holds them).
std::vector<fs::path> reports_below(const fs::path& temp)
{
    std::vector<fs::path> reports;
    for (const auto& entry : fs::recursive_directory_iterator(temp))
        if (entry.path().filename() == L"KestrovaDrulk-1.0.3-test.json")
            reports.push_back(entry.path());
    return reports;
}

TEST_F(WindowsProgramTest, WithALoaderThatCannotMakeTheViewTheStartFailsWithoutHanging)
{
    // A loader that is no loader: the window is built, its view is not, and the main window's setup fails
    // as a fatal error, without a box to answer; in self-test the report says why.
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    write_file(program.parent_path() / "WebView2Loader.dll", "not a real loader");
    for (const bool self_test : {false, true}) {
        SCOPED_TRACE(self_test ? "self-test" : "a player's start");
        const fs::path temp = dir.path() / (self_test ? L"temp-test" : L"temp");
        fs::create_directories(temp);
        std::optional<Started> started;
        {
            TempForChildren own(temp);
            started.emplace(program, self_test ? L"--self-test" : L"");
        }
        EXPECT_EQ(started->wait_exit(), std::optional<DWORD>(fatal_code));
        const std::vector<fs::path> reports = reports_below(temp);
        ASSERT_EQ(reports.size(), self_test ? 1u : 0u);
        if (self_test) {
            const std::string report = read_file(reports[0]);
            EXPECT_EQ(report.rfind(R"({"panic":")", 0), 0u) << report;
            EXPECT_NE(report.find("web view"), std::string::npos) << report;
        }
    }
}

TEST_F(WindowsProgramTest, InSelfTestTheReportNamesTheMissingRuntimeAndNoBoxWaitsForAnAnswer)
{
    const fs::path program = install_copy(dir, L"Kestrova-Drulk.exe");
    const fs::path temp = dir.path() / L"temp";
    fs::create_directories(temp);
    std::optional<Started> started;
    {
        TempForChildren own(temp);
        started.emplace(program, L"--self-test");
    }
    EXPECT_EQ(message_box_of(*started), nullptr);
    EXPECT_EQ(started->wait_exit(), std::optional<DWORD>(start_failure_code));
    const std::vector<fs::path> reports = reports_below(temp);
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
