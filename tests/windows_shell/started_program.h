#pragma once
// Kestrova-Drulk.exe run by the Windows shell tests as a player starts it, in the test run's own prefix:
// started, its message box found and answered, its exit code read; and the per-user uninstall entry read.
#include <filesystem>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kd::test {

namespace fs = std::filesystem;

inline constexpr int start_failure_code = 1;
inline constexpr int handover_code = 0;
inline constexpr int fatal_code = 101;
// Limits that only a hung program reaches.
inline constexpr DWORD hang_limit_ms = 60000;

inline const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrovaDrulkLauncher";

inline fs::path launcher_build()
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

// A top-level window of the process with that class (only a visible one when asked), or none.
inline HWND window_of(DWORD pid, const std::wstring& window_class, bool visible_only = false)
{
    struct Search {
        DWORD pid;
        const std::wstring& window_class;
        bool visible_only;
        HWND found;
    } search{pid, window_class, visible_only, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (owner == s->pid && name == s->window_class && (!s->visible_only || ::IsWindowVisible(window))) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The message box (dialog class #32770) of the process, once it is there; none when the process ended first
// or the limit passed.
inline HWND message_box_of(const Started& program, DWORD limit_ms = hang_limit_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Visible only once the box is built, its texts in place.
        if (HWND box = window_of(program.pid(), L"#32770", true))
            return box;
        // Waiting on the process: an end of the program ends the search at once.
        if (::WaitForSingleObject(program.process(), 20) != WAIT_TIMEOUT)
            return nullptr;
    }
    return nullptr;
}

// The texts of the box's static controls (the message; the icon's is empty), one after the other.
inline std::wstring box_text(HWND box)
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

// The temporary folder of the programs started while it lives (where self-test puts its report and profile).
class TempForChildren {
public:
    explicit TempForChildren(const fs::path& temp)
    {
        m_had = ::GetEnvironmentVariableW(L"TMP", m_previous, MAX_PATH + 1);
        ::SetEnvironmentVariableW(L"TMP", temp.c_str());
    }
    ~TempForChildren() { ::SetEnvironmentVariableW(L"TMP", m_had ? m_previous : nullptr); }
    TempForChildren(const TempForChildren&) = delete;
    TempForChildren& operator=(const TempForChildren&) = delete;

private:
    wchar_t m_previous[MAX_PATH + 1] = {};
    DWORD m_had = 0;
};

inline void answer(HWND box)
{
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

inline void set_uninstall_value(const wchar_t* name, const std::wstring& text, bool with_nul = true)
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

inline std::optional<std::wstring> uninstall_value(const wchar_t* name)
{
    wchar_t data[256] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, uninstall_key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Runs the program to its message box, answers it and expects the start-failure code.
inline void run_to_the_box(const fs::path& program, const std::wstring& arguments = L"")
{
    Started started(program, arguments);
    HWND box = message_box_of(started);
    ASSERT_NE(box, nullptr) << "no message box";
    answer(box);
    EXPECT_EQ(started.wait_exit(), std::optional<DWORD>(start_failure_code));
}

} // namespace kd::test
