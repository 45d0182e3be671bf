// A stand-in for the Windows game client, started as system\L2.exe of a test game root (under Wine on
// Linux, directly on Windows). It writes what it sees to a report file, then stays until it is closed.
//
// Build (the Linux build does this itself, see tests/CMakeLists.txt):
//   x86_64-w64-mingw32-g++-posix -O2 -s -static -municode -o win_game.exe win_game.cpp
//   x86_64-w64-mingw32-g++-posix -O2 -s -static -shared -o win_game_dll.dll win_game_dll.cpp
//
// Use: copy win_game.exe to <root>\system\L2.exe (the launch tests pad it to the expected length: bytes
// after the image are ignored) and win_game_dll.dll to <root>\system\win_game_dll.dll; optionally put
// a text file at <root>\system\..\probe.txt. Settings come from the environment:
//   KD_WIN_GAME_REPORT  the report file (a Windows path, or a Unix path under Wine: Z:\...); required
//   KD_WIN_GAME_HOLD    "1": stay until the window message loop is closed (WM_CLOSE, or the process is
//                       ended), so that tests can see the running game; otherwise exit at once
//   KD_WIN_GAME_EXIT    the exit code (decimal), 0 when unset
// The report is UTF-8, one "name: value" line each, written whole under a temporary name and then moved
// into place, so that a reader never sees half of it:
//   module: the full path of the running executable (GetModuleFileNameW)
//   cwd: the working folder (GetCurrentDirectoryW)
//   dll: the path the DLL beside the executable was loaded from, or "none"; the DLL is loaded by its
//        bare name, so it must come from the executable's own folder
//   dll_answer: what the DLL's kd_win_game_answer() returns, or "none"
//   relative: the first line of ..\probe.txt, read relative to the executable's folder, or "none"
//   lang: the REG_SZ value Lang under HKCU\Software\Kestrova Drulk\Client\UI\Language, or "none"
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name)
{
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring module_path(HMODULE module)
{
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(module, buffer, 32768);
    return std::wstring(buffer, n);
}

std::wstring folder_of(const std::wstring& path)
{
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string relative_file(const std::wstring& exe_folder)
{
    std::wstring path = exe_folder + L"\\..\\probe.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "none";
    char buffer[256];
    DWORD got = 0;
    BOOL ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    if (!ok)
        return "none";
    std::string text(buffer, got);
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string language()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kestrova Drulk\\Client\\UI\\Language", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "none";
    wchar_t value[64] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    LONG status = RegQueryValueExW(key, L"Lang", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "none";
    return utf8(std::wstring(value, size / sizeof(wchar_t)).c_str());
}

bool write_report(const std::wstring& path, const std::string& text)
{
    std::wstring temp = path + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// A message-only window: closing it (WM_CLOSE) ends the program, as closing the game's window would.
void stay_until_closed()
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KdWinGame";
    RegisterClassW(&window_class);
    CreateWindowExW(0, L"KdWinGame", L"KdWinGame", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

} // namespace

int wmain()
{
    const std::wstring report = env(L"KD_WIN_GAME_REPORT");
    if (report.empty())
        return 2;
    const std::wstring exe = module_path(nullptr);
    const std::wstring exe_folder = folder_of(exe);

    wchar_t cwd[32768];
    DWORD cwd_size = GetCurrentDirectoryW(32768, cwd);

    std::string dll = "none";
    std::string dll_answer = "none";
    if (HMODULE library = LoadLibraryW(L"win_game_dll.dll")) {
        dll = utf8(module_path(library));
        using Answer = const char* (*)();
        if (auto answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(library, "kd_win_game_answer"))))
            dll_answer = answer();
    }

    std::string text = "module: " + utf8(exe) + "\n";
    text += "cwd: " + utf8(std::wstring(cwd, cwd_size)) + "\n";
    text += "dll: " + dll + "\n";
    text += "dll_answer: " + dll_answer + "\n";
    text += "relative: " + relative_file(exe_folder) + "\n";
    text += "lang: " + language() + "\n";
    if (!write_report(report, text))
        return 3;

    if (env(L"KD_WIN_GAME_HOLD") == L"1")
        stay_until_closed();
    return _wtoi(env(L"KD_WIN_GAME_EXIT").c_str());
}
