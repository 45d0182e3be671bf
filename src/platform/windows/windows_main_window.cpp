#include "platform/windows/windows_main_window.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

#include <knownfolders.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>

namespace kd::platform {

namespace {

constexpr wchar_t window_class[] = L"KestrovaDrulkWindow";
constexpr int program_icon_id = 1;

// A popup has neither caption nor frame; the system menu and the minimize box only let the taskbar button
// minimize and restore it. Without a thick frame or a maximize box it cannot be sized or maximized.
constexpr DWORD window_style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD window_ex_style = WS_EX_APPWINDOW;

Error last_error(const char* fallback)
{
    const DWORD code = ::GetLastError();
    std::string text = code ? win::error_text(code) : std::string();
    return Error{keys::disk, text.empty() ? std::string(fallback) : text};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<WindowsMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!owner)
        return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return static_cast<LRESULT>(owner->on_message(window, message, wparam, lparam));
}

HICON program_icon(int metric_x, int metric_y)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(program_icon_id), IMAGE_ICON,
        ::GetSystemMetrics(metric_x), ::GetSystemMetrics(metric_y), LR_DEFAULTCOLOR | LR_SHARED));
    return icon ? icon : ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
}

bool register_class()
{
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = window_procedure;
    klass.hInstance = ::GetModuleHandleW(nullptr);
    klass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    klass.hIcon = program_icon(SM_CXICON, SM_CYICON);
    klass.hIconSm = program_icon(SM_CXSMICON, SM_CYSMICON);
    klass.lpszClassName = window_class;
    // Each window paints its own background (WM_ERASEBKGND), so one class serves every colour.
    return ::RegisterClassExW(&klass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

struct Placement {
    Rect frame;
};

// Centred on the primary monitor's work area, at that monitor's scale; never above or left of the area.
Placement initial_placement(std::int32_t width, std::int32_t height)
{
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT area{0, 0, 1024, 768};
    if (monitor && ::GetMonitorInfoW(monitor, &info))
        area = info.rcWork;
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (!monitor || FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0)
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    const Size size = physical_size(width, height, dpi_x);
    const std::int32_t left = std::max<std::int32_t>(area.left, area.left + (area.right - area.left - size.width) / 2);
    const std::int32_t top = std::max<std::int32_t>(area.top, area.top + (area.bottom - area.top - size.height) / 2);
    return {Rect{left, top, size.width, size.height}};
}

} // namespace

Size physical_size(std::int32_t width, std::int32_t height, std::uint32_t dpi)
{
    const double scale = static_cast<double>(dpi ? dpi : USER_DEFAULT_SCREEN_DPI) / USER_DEFAULT_SCREEN_DPI;
    return Size{static_cast<std::int32_t>(std::lround(width * scale)),
                static_cast<std::int32_t>(std::lround(height * scale))};
}

Result<std::unique_ptr<WindowsMainWindow>> WindowsMainWindow::create(WindowsDesktop& desktop,
                                                                     const WindowsWindowSpec& spec)
{
    if (!register_class())
        return last_error("The window class cannot be registered");
    std::unique_ptr<WindowsMainWindow> made(new WindowsMainWindow(desktop));
    made->m_brush = ::CreateSolidBrush(RGB(spec.background[0], spec.background[1], spec.background[2]));
    if (!made->m_brush)
        return last_error("The window's background cannot be made");

    const Placement placement = initial_placement(spec.width, spec.height);
    const std::wstring title = win::wide(spec.title);
    HWND window = ::CreateWindowExW(window_ex_style, window_class, title.c_str(), window_style, placement.frame.x,
        placement.frame.y, placement.frame.width, placement.frame.height, nullptr, nullptr, ::GetModuleHandleW(nullptr),
        made.get());
    if (!window)
        return last_error("The main window cannot be created");
    // WM_GETICON answers what was set here; the class icons alone stay hidden from it.
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(program_icon(SM_CXICON, SM_CYICON)));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(program_icon(SM_CXSMICON, SM_CYSMICON)));
    desktop.set_main_window(window);
    if (spec.shown_at_creation)
        ::ShowWindow(window, SW_SHOWNOACTIVATE);
    return made;
}

WindowsMainWindow::~WindowsMainWindow()
{
    m_view.reset();
    if (m_window) {
        // Destroyed by its owner: the loop (if any still runs) is not ended for it.
        HWND window = m_window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        m_window = nullptr;
        m_desktop.set_main_window(nullptr);
        ::DestroyWindow(window);
    }
    if (m_brush)
        ::DeleteObject(static_cast<HBRUSH>(m_brush));
}

void WindowsMainWindow::attach_view(std::unique_ptr<WindowsWebView> view)
{
    m_view = std::move(view);
    if (m_view)
        m_view->fit();
}

Status WindowsMainWindow::run_script(const std::string& script)
{
    if (!m_view)
        return Error{keys::disk, "The main window has no page"};
    return m_view->run_script(script);
}

std::intptr_t WindowsMainWindow::on_message(HWND__* window, std::uint32_t message, std::uintptr_t wparam,
                                            std::intptr_t lparam)
{
    // The first messages arrive while the window is being created, before create() has its handle.
    if (message == WM_NCCREATE)
        m_window = window;
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client{};
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, static_cast<HBRUSH>(m_brush));
        return 1;
    }
    case WM_SIZE:
        if (m_view && wparam != SIZE_MINIMIZED)
            m_view->fit();
        return 0;
    case WM_DPICHANGED: {
        // The system's suggestion keeps the window's logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (m_view)
            m_view->fit();
        return 0;
    }
    case WM_SYSCOMMAND:
        // Neither the keyboard's system menu nor a snap may size or maximize it.
        if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE)
            return 0;
        break;
    case WM_CLOSE:
        if (m_desktop.close_allowed())
            ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        m_view.reset();
        m_desktop.set_main_window(nullptr);
        ::PostQuitMessage(0); // no window left
        return 0;
    case WM_NCDESTROY:
        m_window = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

int run_message_loop()
{
    MSG message{};
    BOOL got = 0;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

Result<Path> local_app_data_folder()
{
    wchar_t* folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
    if (FAILED(found) || !folder) {
        ::CoTaskMemFree(folder);
        return Error{keys::disk, "The local application data folder is unknown"};
    }
    Path path{std::wstring(folder)};
    ::CoTaskMemFree(folder);
    return path;
}

} // namespace kd::platform
