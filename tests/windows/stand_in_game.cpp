// A stand-in for the game client in the Windows platform tests: it writes what it sees to a report file
// (KD_WIN_GAME_REPORT) and then exits with KD_WIN_GAME_EXIT, or, with KD_WIN_GAME_HOLD=1, stays until it is
// ended. Report lines, UTF-8: "module: <its own path>", "cwd: <working folder>", "size: <bytes of the image
// file it runs from>", "lang: <HKCU\Software\Kestrova Drulk\Client\UI\Language Lang, or none>".
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name)
{
    static wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

} // namespace

int wmain()
{
    wchar_t module[32768];
    DWORD n = GetModuleFileNameW(nullptr, module, 32768);
    std::wstring image(module, n);
    wchar_t cwd[32768];
    DWORD c = GetCurrentDirectoryW(32768, cwd);
    long long size = -1;
    HANDLE self = CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER bytes{};
    if (self != INVALID_HANDLE_VALUE && GetFileSizeEx(self, &bytes))
        size = bytes.QuadPart;
    if (self != INVALID_HANDLE_VALUE)
        CloseHandle(self);
    wchar_t lang[64] = {};
    DWORD lang_size = sizeof lang - sizeof(wchar_t);
    bool has_lang = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Kestrova Drulk\\Client\\UI\\Language", L"Lang",
                        RRF_RT_REG_SZ, nullptr, lang, &lang_size)
        == ERROR_SUCCESS;

    std::string report = "module: " + utf8(image) + "\ncwd: " + utf8(std::wstring(cwd, c)) + "\nsize: "
        + std::to_string(size) + "\nlang: " + (has_lang ? utf8(lang) : std::string("none")) + "\n";
    std::wstring target = env(L"KD_WIN_GAME_REPORT");
    if (!target.empty()) {
        std::wstring temporary = target + L".tmp";
        HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        if (out != INVALID_HANDLE_VALUE) {
            WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &done, nullptr);
            CloseHandle(out);
            MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    if (env(L"KD_WIN_GAME_HOLD") == L"1")
        WaitForSingleObject(GetCurrentProcess(), INFINITE);
    std::wstring code = env(L"KD_WIN_GAME_EXIT");
    return code.empty() ? 0 : _wtoi(code.c_str());
}
