// The launcher's Win32 main window on Wine's desktop: its style, size, background and reveal, the close rule
// on WM_CLOSE, the tray's double click, and the report export below and above its save dialog.
#include "common/process_flags.h"
#include "main/main_window.h"
#include "main/report_export.h"
#include "main/window_commands.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_tray_icon.h"
#include "platform/windows/windows_desktop.h"
#include "platform/windows/windows_main_window.h"
#include "platform/windows/windows_tray_icon.h"
#include "support/temp_dir.h"
#include "windows_shell/dialog_probe.h"
#include "tray/tray.h"
#include "tray/tray_internal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kd::platform {
namespace {

// RGB packs the three bytes into the COLORREF layout that GetPixel returns, so the two compare
// directly. This is a second copy of the colour in app::MainWindowSpec, and a change there must be
// made here too.
constexpr COLORREF page_background = RGB(0x0e, 0x0c, 0x0e);

// Takes size, title and background from the defaults of app::MainWindowSpec, so the literal 1240
// and 748 in the tests below check the launcher's own values.
WindowsWindowSpec launcher_spec()
{
    const app::MainWindowSpec spec;
    WindowsWindowSpec window{.title = spec.title, .width = spec.width, .height = spec.height};
    // An array member cannot be initialised from another array in the list above, so the colour is
    // copied in afterwards.
    std::copy(std::begin(spec.background), std::end(spec.background), window.background);
    return window;
}

// Runs the thread's queued messages; the quit message's code when one came.
std::optional<int> pump()
{
    MSG message;
    // The null window filter takes messages for every window of this thread, the tray icon's
    // included. PeekMessageW returns at once on an empty queue, so a test never blocks here.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return static_cast<int>(message.wParam);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return std::nullopt;
}

// These flags are shared by the whole process, so they are set before each test's window is made
// and again after it is gone. The defaults have close-to-tray on but no tray icon, a pair under
// which a close request really closes.
void reset_flags()
{
    flags::launcher_applying = false;
    flags::quitting = false;
    flags::close_to_tray = true;
    flags::tray_available = false;
    flags::tray_hidden = false;
    flags::tray_hooked = false;
    flags::hidden_by_game = false;
    flags::window_revealed = false;
    // main_window() hands out a reference to the stored handle; zero keeps a destroyed window's
    // handle from reaching the next test.
    tray::main_window() = 0;
}

// The real desktop installed as the launcher's, with the window; the fake put back afterwards.
class WindowsMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_flags();
        // Only a pointer to the fixture's member is installed, so TearDown has to install another
        // desktop before the fixture dies.
        install_desktop(&desktop);
        auto made = WindowsMainWindow::create(desktop, launcher_spec());
        // A fatal failure here skips the test body, but TearDown still runs; it copes with a
        // window that was never made.
        ASSERT_TRUE(made) << made.error().detail;
        window = std::move(*made);
    }
    void TearDown() override
    {
        // The window goes first, while its desktop is still installed. The pump that follows
        // swallows the quit message its end may have posted; left in the queue, it would make the
        // next test's pump() return 0.
        window.reset();
        (void)pump();
        // A test may have installed a local icon of its own by pointer, so the fake is put back
        // whether or not that happened.
        install_fake_tray_icon(fake_tray_icon());
        install_fake_desktop(fake_desktop());
        reset_flags();
    }

    // Valid only while window is set; the close test empties it and makes a new one between cases.
    HWND handle() const { return window->handle(); }

    // Declared before the window made with it, so it is destroyed after it.
    WindowsDesktop desktop;
    std::unique_ptr<WindowsMainWindow> window;
};

TEST_F(WindowsMainWindowTest, IsABorderlessUnsizableWindowOfTheLogicalSizeCentredOnTheWorkArea)
{
    const LONG_PTR style = ::GetWindowLongPtrW(handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so this fails if either one is set.
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(::GetWindowLongPtrW(handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW); // its taskbar button
    EXPECT_EQ(::GetParent(handle()), nullptr);
    EXPECT_EQ(::GetWindow(handle(), GW_OWNER), nullptr);
    EXPECT_NE(::SendMessageW(handle(), WM_GETICON, ICON_SMALL, 0), 0);

    // The sizes below are physical pixels and equal the logical ones only at 96 dpi; at 120 the
    // client area would be 1550 by 935. Hence an assertion that stops the test.
    ASSERT_EQ(::GetDpiForWindow(handle()), 96u) << "the prefix is set to another scale";
    RECT client{};
    ASSERT_TRUE(::GetClientRect(handle(), &client));
    EXPECT_EQ(client.right - client.left, 1240);
    EXPECT_EQ(client.bottom - client.top, 748);
    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(handle(), &frame));
    EXPECT_EQ(frame.right - frame.left, 1240); // no frame around the page
    // GetMonitorInfoW fails unless cbSize is filled in beforehand.
    MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT& area = monitor.rcWork;
    // Integer halving can shift a middle by one pixel. In an area 1049 high, with its middle at
    // 524, a window 748 high may start at 150 or 151, giving 524 or 525; both pass.
    EXPECT_NEAR((frame.left + frame.right) / 2, (area.left + area.right) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, (area.top + area.bottom) / 2, 1);

    // Neither the system menu nor a size command changes it.
    ::SendMessageW(handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_FALSE(::IsZoomed(handle()));
    RECT after{};
    ::GetWindowRect(handle(), &after);
    EXPECT_EQ(after.right - after.left, 1240);

    // Moved to a monitor of another scale, it takes the rectangle the system suggests.
    RECT suggested{40, 30, 40 + 1860, 30 + 1122};
    ::SendMessageW(handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    ::GetWindowRect(handle(), &after);
    // 144 / 96 is 1.5, and 1240 by 748 becomes 1860 by 1122. The corner at 40, 30 shows that the
    // position is taken from the message as well as the size.
    EXPECT_EQ(after.left, 40);
    EXPECT_EQ(after.top, 30);
    EXPECT_EQ(after.right - after.left, 1860);
    EXPECT_EQ(after.bottom - after.top, 1122);
}

TEST(WindowsMainWindowScale, TheLogicalSizeIsScaledByTheMonitorsDotsPerInch)
{
    struct Case {
        std::uint32_t dpi;
        std::int32_t width;
        std::int32_t height;
    };
    // Each size is logical * dpi / 96, for example 748 * 168 / 96 = 1309. All of these divide
    // exactly, so no rounding rule is fixed here. A dpi of 0 counts as 96.
    const std::vector<Case> cases = {{96, 1240, 748}, {120, 1550, 935}, {144, 1860, 1122}, {168, 2170, 1309},
                                     {0, 1240, 748}};
    for (const Case& c : cases) {
        const Size size = physical_size(1240, 748, c.dpi);
        EXPECT_EQ(size.width, c.width) << c.dpi;
        EXPECT_EQ(size.height, c.height) << c.dpi;
    }
}

TEST_F(WindowsMainWindowTest, StaysHiddenUntilTheFirstLayoutShowsItInThePagesBackground)
{
    (void)pump();
    // Checked after the queue has run, so that a message left over from creation cannot show the
    // window later unnoticed.
    EXPECT_FALSE(::IsWindowVisible(handle()));
    const app::Reply laid_out = app::layout_window(false, true);
    ASSERT_FALSE(laid_out.rejected) << laid_out.text;
    EXPECT_TRUE(::IsWindowVisible(handle()));
    EXPECT_TRUE(flags::window_revealed);

    ::UpdateWindow(handle());
    (void)pump();
    HDC dc = ::GetDC(handle());
    ASSERT_NE(dc, nullptr);
    RECT client{};
    ::GetClientRect(handle(), &client);
    // The right and bottom edges are exclusive: at 1240 by 748 the last pixel is 1239, 747, and
    // the third spot is 1238, 746.
    const std::vector<POINT> spots = {{1, 1}, {client.right / 2, client.bottom / 2}, {client.right - 2, client.bottom - 2}};
    for (const POINT& spot : spots)
        EXPECT_EQ(::GetPixel(dc, spot.x, spot.y), page_background) << spot.x << "," << spot.y;
    ::ReleaseDC(handle(), dc);
}

TEST_F(WindowsMainWindowTest, CloseRequestsFollowTheCloseRule)
{
    struct Case {
        const char* name;
        bool applying;
        bool quitting;
        bool close_to_tray;
        bool tray;
        bool closes;
        bool hidden; // when it stays
    };
    // The rows fix an order of precedence. Applying refuses the close whatever else is set; then
    // quitting closes; then the window hides only if close_to_tray and tray are both true;
    // otherwise it closes. Row two has quitting set and close-to-tray off, yet the window stays
    // and stays visible.
    const std::vector<Case> cases = {
        {"while the launcher's update is applied", true, false, true, true, false, false},
        {"applying, even after Exit and without close-to-tray", true, true, false, false, false, false},
        {"to the tray", false, false, true, true, false, true},
        {"close-to-tray without a tray icon", false, false, true, false, true, false},
        {"close-to-tray off", false, false, false, true, true, false},
        {"after Exit in the tray menu", false, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that closed the window left this empty; after one that kept it, the same window
        // is used again.
        if (!window) {
            auto made = WindowsMainWindow::create(desktop, launcher_spec());
            ASSERT_TRUE(made);
            window = std::move(*made);
        }
        // The raw handle is kept because IsWindow must still be asked about it once the window is
        // destroyed.
        HWND shown = handle();
        ::ShowWindow(shown, SW_SHOWNOACTIVATE);
        // Set in every round, since a window made anew has another handle.
        tray::main_window() = reinterpret_cast<std::uintptr_t>(shown);
        flags::launcher_applying = c.applying;
        flags::quitting = c.quitting;
        flags::close_to_tray = c.close_to_tray;
        flags::tray_available = c.tray;
        // Cleared so that the value read after the pump comes from this case alone.
        flags::tray_hidden = false;
        ASSERT_TRUE(desktop.set_close_handler([] { return app::on_main_window_event(false); }));

        ASSERT_TRUE(desktop.request_close());
        const std::optional<int> quit = pump();
        // The outcome is read only after pump() has delivered what the request queued.
        EXPECT_EQ(::IsWindow(shown) == FALSE, c.closes);
        if (c.closes) {
            // The last window gone ends the loop with code 0, and the desktop has no window left.
            EXPECT_EQ(quit, std::optional<int>(0));
            EXPECT_FALSE(desktop.native_window());
            window.reset();
        } else {
            EXPECT_EQ(quit, std::nullopt);
            EXPECT_EQ(::IsWindowVisible(shown) == FALSE, c.hidden);
            EXPECT_EQ(flags::tray_hidden.load(), c.hidden);
        }
    }
}

TEST_F(WindowsMainWindowTest, ADoubleClickOnTheTrayIconRestoresTheHiddenWindow)
{
    ASSERT_NE(::FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "no taskbar in this prefix";
    // A local, installed by pointer: it has to outlive every tray call in this test.
    WindowsTrayIcon icon;
    install_tray_icon(&icon);
    bool thread_started = false;
    // The second argument is handed the tray's thread function; this one only notes the call and
    // never runs it, so no thread is started.
    ASSERT_TRUE(tray::setup_tray([] { return app::on_main_window_event(false); },
                                 [&](std::function<void()>) { thread_started = true; }));
    EXPECT_TRUE(thread_started);
    ASSERT_TRUE(flags::tray_available) << "the icon did not enter the notification area";
    ::ShowWindow(handle(), SW_SHOWNOACTIVATE);

    // Closed to the tray, then brought back by the icon, as the player does.
    ASSERT_TRUE(desktop.request_close());
    // No quit message: the close was turned into hiding and the loop goes on.
    EXPECT_EQ(pump(), std::nullopt);
    ASSERT_FALSE(::IsWindowVisible(handle()));
    EXPECT_TRUE(flags::tray_hidden);

    ::SendMessageW(icon.window(), tray_callback_message, 1, WM_LBUTTONUP); // a single click does nothing
    // SendMessageW returns after the window procedure has run, so the effect of a single click can
    // be checked without a pump.
    EXPECT_FALSE(::IsWindowVisible(handle()));
    ::SendMessageW(icon.window(), tray_callback_message, 1, WM_LBUTTONDBLCLK);
    (void)pump();
    EXPECT_TRUE(::IsWindowVisible(handle()));
    EXPECT_FALSE(flags::tray_hidden);

    // Exit from the menu takes the icon away and ends the loop with 0, also with close-to-tray on.
    tray::tray_command(5);
    EXPECT_EQ(pump(), std::optional<int>(0));
    EXPECT_FALSE(flags::tray_available);
    EXPECT_FALSE(icon.embedded());
}

TEST_F(WindowsMainWindowTest, TheReportsSaveDialogIsOwnedByTheMainWindowAndACancelSavesNothing)
{
    ::ShowWindow(handle(), SW_SHOWNOACTIVATE);
    // The title compared below is the English one, so the language is fixed before the export
    // runs.
    flags::ui_language = 1;
    // Three outcomes are kept apart: empty if the task never ran, an error if it failed, and
    // otherwise whether a file was saved.
    std::optional<Result<bool>> exported;
    DialogSeen seen;
    (void)ask_and_cancel(desktop, handle(), [&]() -> std::optional<Path> {
        // The result leaves through the capture, because the callback's own return type is an
        // optional path and has no room for it.
        exported = app::report_export_task("Kestrova Drulk 1.0.3 | Windows x64\r\n");
        return std::nullopt;
    }, seen);
    ASSERT_NE(seen.dialog, nullptr) << "no save dialog was shown";
    EXPECT_EQ(seen.owner, handle());
    EXPECT_FALSE(seen.owner_enabled); // modal to the launcher's window
    EXPECT_EQ(seen.title, L"Save the report");
    ASSERT_TRUE(exported);
    ASSERT_TRUE(*exported);
    EXPECT_FALSE(**exported);
}

// Below the dialog: the path it answers, written through the Windows file layer.
TEST(WindowsReportExport, TheReportIsWrittenAsANewTxtFileAndNothingElseIsTouched)
{
    test::TempDir dir;
    // The line ends are CRLF and the file is compared whole, so a writer that changed them would
    // fail the first case.
    const std::string report = "Kestrova Drulk 1.0.3 | Windows x64\r\nUnix time #operation stage progress code\r\n\r\n";
    const Path folder = dir.path() / L"\u0417\u0432\u0456\u0442\u0438"; // a folder named in Cyrillic
    std::filesystem::create_directories(folder);
    test::write_file(folder / L"taken.txt", "the player's own file");
    struct Case {
        const char* name;
        std::optional<std::wstring> chosen; // none: cancelled
        bool saved;
        const char* rejection;          // the text key, when rejected
        std::optional<std::string> left; // what the chosen path holds afterwards
    };
    // Only a new name ending in lower-case .txt is written. A rejected name leaves the disk as it
    // was: taken.txt keeps its text, and Capitals.TXT and Plain are never created.
    const std::vector<Case> cases = {
        {"a new file", L"Kestrova-report.txt", true, nullptr, report},
        {"cancelled", std::nullopt, false, nullptr, std::nullopt},
        {"an existing file", L"taken.txt", false, "disk", "the player's own file"},
        {"the extension in capitals", L"Capitals.TXT", false, "disk", std::nullopt},
        {"no extension", L"Plain", false, "disk", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake desktop answers in place of a dialog; an empty answer stands for Cancel.
        fake_desktop().set_save_answer(c.chosen ? std::optional<Path>(folder / *c.chosen) : std::nullopt);
        auto exported = app::report_export_task(report);
        if (c.rejection) {
            ASSERT_FALSE(exported);
            EXPECT_EQ(std::string(exported.error().key), c.rejection);
        } else {
            ASSERT_TRUE(exported) << exported.error().detail;
            // Cancelling is a success that holds false, not an error.
            EXPECT_EQ(*exported, c.saved);
        }
        if (!c.chosen)
            continue;
        const Path path = folder / *c.chosen;
        // An empty value means that the file must not exist, not that its content goes unchecked.
        if (c.left) {
            EXPECT_EQ(test::read_file(path), *c.left);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    // The last case answered Plain, so the name proposed does not follow the name chosen.
    EXPECT_EQ(fake_desktop().last_save_dialog().proposed_name, "Kestrova-report.txt");
}

} // namespace
} // namespace kd::platform
