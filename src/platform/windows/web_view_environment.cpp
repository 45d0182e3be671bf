#include "platform/windows/web_view_environment.h"

#include "common/text_keys.h"
#include "platform/windows/webview2_com.h"
#include "platform/windows/win_support.h"

#include <array>

namespace kd::platform {

namespace {

bool is_file(const Path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Modules stay loaded for the process: the runtime's objects live in them.
HMODULE load_module(const Path& path)
{
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The options the runtime reads when it is started without the loader: none of our own, and the oldest
// runtime version the interfaces above need.
class DefaultOptions final : public wv2::Unknown<wv2::EnvironmentOptions> {
public:
    DefaultOptions() : Unknown({wv2::iid_environment_options}) { }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return text(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return text(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        return text(L"86.0.616.0", value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT text(const wchar_t* value, LPWSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = wv2::task_string(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

std::optional<Path> evergreen_client_dll()
{
    struct Place {
        HKEY root;
        const wchar_t* prefix;
    };
    // Per user first, as the runtime itself looks; then per machine (the 32-bit view, then the native one).
    const std::array places = {Place{HKEY_CURRENT_USER, L"Software\\"},
        Place{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\"}, Place{HKEY_LOCAL_MACHINE, L"SOFTWARE\\"}};
    for (const Place& place : places) {
        const std::wstring state = std::wstring(place.prefix) + std::wstring(runtime_state_key);
        std::wstring folder = win::registry_text(place.root, state, L"EBWebView");
        if (folder.empty()) {
            const std::wstring client = std::wstring(place.prefix) + std::wstring(runtime_client_key);
            const std::wstring location = win::registry_text(place.root, client, L"location");
            const std::wstring version = win::registry_text(place.root, client, L"pv");
            if (!location.empty() && !version.empty())
                folder = location + L"\\" + version + L"\\EBWebView";
        }
        // Only an absolute folder: a relative one would load from wherever the process happens to stand.
        if (folder.empty() || !Path(folder).is_absolute())
            continue;
        const Path dll = Path(folder) / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (is_file(dll))
            return dll;
    }
    return std::nullopt;
}

Status create_web_environment(const WebRuntime& runtime, const Path& data_folder, wv2::EnvironmentCompleted* handler)
{
    const std::wstring folder = data_folder.wstring();
    if (runtime.loader) {
        HMODULE loader = load_module(*runtime.loader);
        if (!loader)
            return fail(keys::disk, "cannot load " + win::narrow(runtime.loader->wstring()) + ": "
                                        + win::error_text(::GetLastError()));
        auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create)
            return fail(keys::disk, "The WebView2 loader has no environment entry point");
        const HRESULT result = create(nullptr, folder.c_str(), nullptr, handler);
        if (FAILED(result))
            return fail(keys::disk, "The WebView2 runtime did not start: " + win::error_text(static_cast<DWORD>(result)));
        return {};
    }
    auto dll = evergreen_client_dll();
    if (!dll)
        return fail(keys::disk, "The Microsoft Edge WebView2 Runtime is not installed");
    HMODULE client = load_module(*dll);
    if (!client)
        return fail(keys::disk, "cannot load " + win::narrow(dll->wstring()) + ": " + win::error_text(::GetLastError()));
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
        reinterpret_cast<void*>(::GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create)
        return fail(keys::disk, "The WebView2 runtime has no environment entry point");
    // The installed runtime (type 0), joining a browser process of the same folder when one runs.
    wv2::Com<wv2::EnvironmentOptions> options(new DefaultOptions);
    const HRESULT result = create(TRUE, 0, folder.c_str(), options.get(), handler);
    if (FAILED(result))
        return fail(keys::disk, "The WebView2 runtime did not start: " + win::error_text(static_cast<DWORD>(result)));
    return {};
}

} // namespace kd::platform
