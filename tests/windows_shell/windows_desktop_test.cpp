/*
 * Runs WindowsDesktop against the live system: the current user's Run value, the thread's message
 * loop, real windows and dialogs, and the monitors. The autostart tests go around the class with
 * raw registry helpers, so its writer and reader are checked separately. Loop tests pump messages
 * on the test's own thread while a second thread hands over work or asks for the end. Window tests
 * lend the desktop a window and take it back before destroying it.
 */
#include "platform/windows/windows_desktop.h"
#include "windows_shell/dialog_probe.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kd::platform {
namespace {

const std::wstring run_key(autostart_run_key.begin(), autostart_run_key.end());
const std::wstring value_name(autostart_value_name.begin(), autostart_value_name.end());

// The Run value written as another program might have left it: any type, any bytes.
void store_raw(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // A fatal assertion leaves this helper but not the calling test, which carries on to its own
    // checks.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, run_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                  nullptr),
        ERROR_SUCCESS);
    // The size is in bytes and the data is stored as given, so the caller must include any
    // terminating NUL.
    EXPECT_EQ(::RegSetValueExW(key, value_name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// The Run value's bytes as the system stores them, or none.
std::optional<std::pair<DWORD, std::wstring>> stored_raw()
{
    wchar_t data[1024] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    // Accepts whatever type is there and reports it; RRF_NOEXPAND leaves environment references in
    // an expandable string as they are.
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key.c_str(), value_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data,
            &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    // The size comes back in bytes, two to a unit. Building with a length keeps the terminating
    // NUL and any inner one, so a comparison sees them.
    return std::pair{type, std::wstring(data, size / 2)};
}

// Starts and ends without a Run value, even when a fatal assertion cuts a test short, since
// TearDown still runs.
class WindowsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { (void)desktop.remove_autostart(); }
    void TearDown() override { (void)desktop.remove_autostart(); }

    WindowsDesktop desktop;
};

TEST_F(WindowsDesktopTest, AutostartIsTheQuotedProgramWithTheTraySwitchInTheRunValue)
{
    const std::string command = desktop.autostart_command(Path(L"C:\\Program Files\\K\u00e9strova\\Kestrova-Drulk.exe"));
    // The command is UTF-8, where the accented letter takes two bytes; in the registry below it is
    // one UTF-16 unit.
    EXPECT_EQ(command, "\"C:\\Program Files\\K\xC3\xA9strova\\Kestrova-Drulk.exe\" --tray");

    ASSERT_EQ(desktop.write_autostart(command), status_ok);
    auto raw = stored_raw();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->first, static_cast<DWORD>(REG_SZ));
    // The text and its one terminating NUL, as UTF-16.
    EXPECT_EQ(raw->second, std::wstring(L"\"C:\\Program Files\\K\u00e9strova\\Kestrova-Drulk.exe\" --tray") + L'\0');

    std::string read;
    ASSERT_EQ(desktop.read_autostart(read), status_ok);
    EXPECT_EQ(read, command);

    EXPECT_EQ(desktop.remove_autostart(), status_ok);
    EXPECT_FALSE(stored_raw());
    EXPECT_EQ(desktop.read_autostart(read), status_not_found);
    // A second removal reports that nothing was there, which callers can tell from a successful
    // one.
    EXPECT_EQ(desktop.remove_autostart(), status_not_found);
}

TEST_F(WindowsDesktopTest, AutostartValuesTheLauncherDidNotWriteReadAsAbsent)
{
    const std::wstring text = L"\"C:\\K\\Kestrova-Drulk.exe\" --tray";
    const std::wstring too_long = L"\"C:\\" + std::wstring(300, L'k') + L".exe\" --tray";
    struct Case {
        const char* name;
        DWORD type;
        std::wstring units; // the bytes stored, as UTF-16 units
        std::uint32_t status;
        std::string command;
    };
    // The binary case stores the same bytes as the first, so the type alone makes it absent. The
    // long one is 316 units plus its NUL, 634 bytes, and gives an error of its own instead of a
    // cut text. A NUL inside does not end the command: what follows it is still read.
    const std::vector<Case> cases = {
        {"with its NUL", REG_SZ, text + L'\0', status_ok, "\"C:\\K\\Kestrova-Drulk.exe\" --tray"},
        {"another type", REG_BINARY, text + L'\0', status_not_found, ""},
        {"a NUL inside", REG_SZ, L"\"C:\\K\\a.exe\"" + std::wstring(1, L'\0') + L" --tray" + L'\0', status_ok,
            std::string("\"C:\\K\\a.exe\"") + '\0' + " --tray"},
        {"longer than 520 bytes", REG_SZ, too_long + L'\0', ERROR_MORE_DATA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_raw(c.type, c.units.data(), static_cast<DWORD>(c.units.size() * 2));
        std::string read = "unchanged";
        EXPECT_EQ(desktop.read_autostart(read), c.status);
        // After a failure the content of the output string is left unchecked.
        if (c.status == status_ok) {
            EXPECT_EQ(read, c.command);
        }
    }
}

TEST_F(WindowsDesktopTest, TasksRunOnTheLoopThreadInOrderWhicheverThreadHandsThemOver)
{
    const DWORD loop_thread = ::GetCurrentThreadId();
    std::vector<int> ran;
    std::atomic<bool> wrong_thread = false;
    auto task = [&](int n) {
        // The number is captured by value because the parameter is gone once this function
        // returns; the rest refers to locals of the test, which outlive the loop.
        return [&, n] {
            if (::GetCurrentThreadId() != loop_thread)
                wrong_thread = true;
            // Needs no lock as long as tasks run on the loop thread, which is the very thing being
            // checked.
            ran.push_back(n);
            // The last task ends the loop. PostQuitMessage acts on the calling thread, so it has
            // to run on the loop thread to work.
            if (n == 3)
                ::PostQuitMessage(0);
        };
    };
    ASSERT_TRUE(desktop.dispatch(task(1)));
    std::thread other([&] {
        EXPECT_TRUE(desktop.dispatch(task(2)));
        EXPECT_TRUE(desktop.dispatch(task(3)));
    });
    // Joined before any message is pumped: a dispatch that waited for its task would hang here.
    other.join();
    EXPECT_TRUE(ran.empty()); // never inside the call
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(wrong_thread);
}

TEST_F(WindowsDesktopTest, ExitEndsTheLoopWithTheCodeFromAnyThread)
{
    std::thread other([&] { desktop.exit_application(7); });
    // The request is made before the loop starts, so it must stay pending until the first
    // GetMessageW.
    other.join();
    MSG message;
    int result = 0;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop; the kept result
    // tells them apart.
    while ((result = ::GetMessageW(&message, nullptr, 0, 0)) > 0)
        ::DispatchMessageW(&message);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.wParam, 7u);
}

TEST_F(WindowsDesktopTest, WindowOperationsFailWithoutAMainWindowAndActOnTheOneSet)
{
    EXPECT_FALSE(desktop.show());
    EXPECT_FALSE(desktop.visible());
    EXPECT_FALSE(desktop.set_close_handler([] { return false; }));
    EXPECT_FALSE(desktop.run_page_script("1"));

    // STATIC is a system class and needs no registration. Without WS_VISIBLE the window starts
    // hidden, and a bare popup has no frame, so the size set below equals the outer size read
    // back.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    desktop.set_main_window(window);
    EXPECT_EQ(desktop.visible().value(), false);
    ASSERT_TRUE(desktop.set_size(Size{640, 480}));
    ASSERT_TRUE(desktop.set_position(Point{33, 44}));
    EXPECT_EQ(desktop.outer_position().value().x, 33);
    EXPECT_EQ(desktop.outer_position().value().y, 44);
    EXPECT_EQ(desktop.outer_size().value().width, 640);
    EXPECT_EQ(desktop.outer_size().value().height, 480);
    EXPECT_EQ(desktop.native_window().value(), reinterpret_cast<std::uintptr_t>(window));

    EXPECT_TRUE(desktop.close_allowed()); // no rule: the window closes
    ASSERT_TRUE(desktop.set_close_handler([] { return false; }));
    EXPECT_FALSE(desktop.close_allowed());
    // Throws an int, which a handler for std::exception alone would let through.
    ASSERT_TRUE(desktop.set_close_handler([]() -> bool { throw 1; }));
    EXPECT_TRUE(desktop.close_allowed()); // a rule that fails refuses nothing

    // Taken back first, so that the desktop does not hold the handle of a destroyed window.
    desktop.set_main_window(nullptr);
    ::DestroyWindow(window);
}

TEST_F(WindowsDesktopTest, DialogsAreModalToTheMainWindowAndACancelAnswersNone)
{
    HWND window = ::CreateWindowExW(0, L"STATIC", L"Kestrova Drulk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400,
        300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    desktop.set_main_window(window);
    struct Case {
        const char* name;
        std::function<std::optional<Path>()> ask;
        bool title_checked; // Wine's folder picker keeps its own title whatever it is given
    };
    const std::vector<Case> cases = {
        {"folder", [&] { return desktop.pick_folder({.texts = {"Тека гри", "Скасувати", "Обрати"}}); }, false},
        {"save", [&] {
             return desktop.save_file({.filter_name = "Text", .extension = "txt", .proposed_name = "report.txt",
                 .texts = {"Тека гри", "Скасувати", "Зберегти"}, .exists = "exists"});
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for every case: the probe ignores dialogs once this holds one, so a reused object
        // would leave the second dialog open.
        DialogSeen seen;
        // The probe's answer starts as the path "unanswered", so none here really came from the
        // dialog call.
        EXPECT_EQ(ask_and_cancel(desktop, window, c.ask, seen), std::nullopt);
        ASSERT_NE(seen.dialog, nullptr) << "no dialog was shown";
        EXPECT_EQ(seen.owner, window);
        if (c.title_checked)
            EXPECT_EQ(seen.title, L"Тека гри"); // in the interface's language
        EXPECT_FALSE(seen.owner_enabled); // modal: the main window takes no input meanwhile
        // The owner must take input again once the dialog is gone, or the main window would stay
        // dead.
        EXPECT_TRUE(::IsWindowEnabled(window));
    }
    desktop.set_main_window(nullptr);
    ::DestroyWindow(window);
}

TEST_F(WindowsDesktopTest, MonitorsHaveWorkAreasAndAScale)
{
    auto monitors = all_monitors();
    // Fatal, because the list is dereferenced next; the error's detail is read only when the call
    // failed.
    ASSERT_TRUE(monitors) << monitors.error().detail;
    ASSERT_FALSE(monitors->empty());
    for (const Monitor& monitor : *monitors) {
        EXPECT_GT(monitor.work_area.width, 0);
        EXPECT_GT(monitor.work_area.height, 0);
        // A scale of 1.0 is the unscaled desktop, the smallest expected here.
        EXPECT_GE(monitor.scale, 1.0);
    }
    auto primary = desktop.primary_monitor();
    ASSERT_TRUE(primary);
    // Two layers: the call succeeded, and it found a primary monitor.
    ASSERT_TRUE(primary->has_value());
    EXPECT_GT((*primary)->work_area.width, 0);
}

} // namespace
} // namespace kd::platform
