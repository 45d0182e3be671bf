#pragma once
// A native dialog of the desktop asked for on another thread while this thread runs the loop, as the commands
// ask for them: the first dialog shown is looked at and cancelled.
#include "platform/windows/windows_desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kd::platform {

// What the main thread saw of a dialog while another thread waited for its answer.
struct DialogSeen {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    bool owner_enabled = true;
    std::wstring title;
};

// Asks on another thread (dialogs are never asked for on the main thread) while the main thread runs the
// loop; the first dialog of the main thread is looked at and cancelled. Ends when the asking thread has its
// answer, or after a limit only a hang reaches.
inline std::optional<Path> ask_and_cancel(WindowsDesktop& desktop, HWND main_window,
    const std::function<std::optional<Path>()>& ask, DialogSeen& seen)
{
    const DWORD loop_thread = ::GetCurrentThreadId();
    std::optional<Path> answer = Path(L"unanswered");
    std::thread asking([&] {
        answer = ask();
        ::PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);
    });
    static DialogSeen* current = nullptr;
    static HWND current_main = nullptr;
    current = &seen;
    current_main = main_window;
    const UINT_PTR look = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (current->dialog)
            return;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND window, LPARAM) -> BOOL {
                wchar_t name[16] = {};
                ::GetClassNameW(window, name, 16);
                if (std::wstring(name) != L"#32770" || !::IsWindowVisible(window))
                    return TRUE;
                current->dialog = window;
                current->owner = ::GetWindow(window, GW_OWNER);
                current->owner_enabled = ::IsWindowEnabled(current_main) != FALSE;
                wchar_t title[64] = {};
                ::GetWindowTextW(window, title, 64);
                current->title = title;
                ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
                return FALSE;
            },
            0);
    });
    const UINT_PTR limit = ::SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(1); });
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::KillTimer(nullptr, look);
    ::KillTimer(nullptr, limit);
    asking.join();
    return answer;
}

} // namespace kd::platform
