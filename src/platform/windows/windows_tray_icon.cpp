#include "platform/windows/windows_tray_icon.h"

#include "platform/windows/win_support.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

namespace kd::platform {

namespace {

constexpr UINT icon_id = 1;
constexpr wchar_t tray_class[] = L"KestrovaDrulkTray";

// The balloon's notifications (NIN_BALLOONUSERCLICK and its neighbours), as the shell sends them.
constexpr UINT balloon_user_click = WM_USER + 5;

LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* icon = reinterpret_cast<WindowsTrayIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (icon && icon->handle(message, wparam, lparam))
        return 0;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Copies UTF-8 text into a fixed field of the icon's data, cut to fit with its NUL.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text)
{
    const std::wstring wide = win::wide(text);
    const std::size_t n = std::min(wide.size(), N - 1);
    std::wmemcpy(field, wide.data(), n);
    field[n] = L'\0';
}

HICON program_icon()
{
    // The program's own icon (resource 1), else the system's application icon.
    if (HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)))
        return icon;
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
}

HMENU build_menu(const std::vector<TrayMenuItem>& items)
{
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return nullptr;
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (!item.enabled)
            flags |= item.id == 0 ? MF_DISABLED : MF_GRAYED;
        ::AppendMenuW(menu, flags, item.id, win::wide(item.text).c_str());
        if (item.is_default)
            ::SetMenuDefaultItem(menu, item.id, FALSE);
    }
    return menu;
}

} // namespace

int tray_menu_item_count(const std::vector<TrayMenuItem>& items)
{
    HMENU menu = build_menu(items);
    if (!menu)
        return 0;
    const int count = ::GetMenuItemCount(menu);
    ::DestroyMenu(menu);
    return count;
}

WindowsTrayIcon::WindowsTrayIcon() : m_taskbar_created(::RegisterWindowMessageW(L"TaskbarCreated"))
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = tray_procedure;
    klass.hInstance = instance;
    klass.lpszClassName = tray_class;
    ::RegisterClassExW(&klass); // fails harmlessly for a second icon
    // A top-level window, never shown: the taskbar's TaskbarCreated broadcast reaches top-level windows only.
    m_window = ::CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
        instance, this);
}

WindowsTrayIcon::~WindowsTrayIcon()
{
    remove();
    if (m_window)
        ::DestroyWindow(m_window);
}

void WindowsTrayIcon::set_events(TrayIconEvents events)
{
    m_events = std::move(events);
}

bool WindowsTrayIcon::notify(std::uint32_t action, std::uint32_t flags)
{
    if (!m_window)
        return false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = icon_id;
    data.uFlags = flags;
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = program_icon();
    copy_text(data.szTip, m_tooltip);
    if (flags & NIF_INFO) {
        copy_text(data.szInfoTitle, m_balloon_title);
        copy_text(data.szInfo, m_balloon_text);
        data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
    }
    return ::Shell_NotifyIconW(action, &data) != FALSE;
}

bool WindowsTrayIcon::add(const std::string& tooltip)
{
    m_tooltip = tooltip;
    m_wanted = true;
    const UINT flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // An icon that is there already (a second add) is brought up to date instead.
    m_added = notify(NIM_ADD, flags) || notify(NIM_MODIFY, flags);
    return m_added;
}

bool WindowsTrayIcon::remove()
{
    m_wanted = false;
    if (!m_added)
        return false;
    m_added = false;
    return notify(NIM_DELETE, 0);
}

bool WindowsTrayIcon::embedded()
{
    return m_added;
}

void WindowsTrayIcon::set_tooltip(const std::string& text)
{
    m_tooltip = text;
    if (m_added)
        notify(NIM_MODIFY, NIF_TIP);
}

void WindowsTrayIcon::show_menu(const std::vector<TrayMenuItem>& items)
{
    HMENU menu = build_menu(items);
    if (!menu)
        return;
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the player clicks elsewhere only while its owner is the foreground window.
    ::SetForegroundWindow(m_window);
    const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(menu,
        TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, m_window, nullptr));
    ::PostMessageW(m_window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen != 0 && m_events.chosen)
        m_events.chosen(chosen);
}

bool WindowsTrayIcon::show_balloon(const std::string& title, const std::string& text)
{
    if (!m_added)
        return false;
    m_balloon_title = title;
    m_balloon_text = text;
    return notify(NIM_MODIFY, NIF_INFO);
}

bool WindowsTrayIcon::handle(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)
{
    if (message == m_taskbar_created && m_taskbar_created != 0) {
        // A new taskbar holds no icons: the one still wanted goes in again.
        const bool was = m_added;
        m_added = false;
        if (m_wanted)
            add(m_tooltip);
        if (was != m_added && m_events.embedded)
            m_events.embedded(m_added);
        return true;
    }
    if (message != tray_callback_message || wparam != icon_id)
        return false;
    switch (static_cast<UINT>(lparam)) {
    case WM_LBUTTONDBLCLK:
    case balloon_user_click:
        if (m_events.activate)
            m_events.activate();
        break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        if (m_events.menu)
            m_events.menu();
        break;
    default:
        break;
    }
    return true;
}

} // namespace kd::platform
