#include "platform/windows/web_runtime.h"

#include "platform/windows/win_support.h"

#include <array>

namespace kd::platform {

namespace {

// "pv" of the client key below root + prefix: the installed version, none when absent, empty or "0.0.0.0"
// (what an uninstall leaves behind).
std::optional<std::string> installed_version(HKEY root, const wchar_t* prefix)
{
    const std::wstring key = std::wstring(prefix) + std::wstring(runtime_client_key);
    std::string version = win::narrow(win::registry_text(root, key, L"pv"));
    if (version.empty() || version == "0.0.0.0")
        return std::nullopt;
    return version;
}

} // namespace

std::optional<WebRuntime> find_web_runtime(const Path& program_folder)
{
    WebRuntime runtime;
    struct Place {
        HKEY root;
        const wchar_t* prefix;
    };
    // Per machine (the 32-bit view on 64-bit Windows, then the native one), then per user.
    const std::array places = {Place{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\"},
        Place{HKEY_LOCAL_MACHINE, L"SOFTWARE\\"}, Place{HKEY_CURRENT_USER, L"Software\\"}};
    for (const Place& place : places) {
        if (auto version = installed_version(place.root, place.prefix)) {
            runtime.version = *version;
            break;
        }
    }
    const Path loader = program_folder / L"WebView2Loader.dll";
    const DWORD attributes = ::GetFileAttributesW(loader.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        runtime.loader = loader;
    if (runtime.version.empty() && !runtime.loader)
        return std::nullopt;
    return runtime;
}

RuntimeMissingText runtime_missing_text(std::uint32_t language)
{
    static constexpr const char* url = "https://developer.microsoft.com/microsoft-edge/webview2/";
    switch (language) {
    case 0:
        return {"Kestrova Drulk",
            std::string("Не встановлено середовище виконання Microsoft Edge WebView2, без якого Kestrova Drulk не "
                        "може показати своє вікно.\n\nЗавантажте середовище Evergreen з ")
                + url + " і запустіть Kestrova Drulk знову."};
    case 1:
        return {"Kestrova Drulk",
            std::string("The Microsoft Edge WebView2 Runtime is not installed; Kestrova Drulk needs it to show its "
                        "window.\n\nDownload the Evergreen runtime from ")
                + url + " and start Kestrova Drulk again."};
    default:
        return {"Kestrova Drulk",
            std::string("Не установлена среда выполнения Microsoft Edge WebView2, без которой Kestrova Drulk не "
                        "может показать своё окно.\n\nЗагрузите среду Evergreen с ")
                + url + " и запустите Kestrova Drulk снова."};
    }
}

std::uint32_t system_interface_language(std::uint32_t fallback)
{
    switch (PRIMARYLANGID(::GetUserDefaultUILanguage())) {
    case LANG_UKRAINIAN:
        return 0;
    case LANG_ENGLISH:
        return 1;
    case LANG_RUSSIAN:
        return 2;
    default:
        return fallback;
    }
}

void show_runtime_missing(std::uint32_t language)
{
    const RuntimeMissingText text = runtime_missing_text(language);
    ::MessageBoxW(nullptr, win::wide(text.body).c_str(), win::wide(text.title).c_str(),
        MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

} // namespace kd::platform
