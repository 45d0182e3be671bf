#include "platform/windows/windows_desktop.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <future>
#include <memory>

namespace kd::platform {

namespace {

constexpr wchar_t dispatch_class[] = L"KestrovaDrulkDispatch";

Error system_error(DWORD code, const char* fallback)
{
    std::string text = code ? win::error_text(code) : std::string();
    return Error{keys::disk, text.empty() ? std::string(fallback) : text};
}

Error last_error(const char* fallback)
{
    return system_error(::GetLastError(), fallback);
}

Error no_window()
{
    return Error{keys::disk, "There is no main window"};
}

std::wstring wide_of(std::u16string_view units)
{
    return std::wstring(units.begin(), units.end());
}

Monitor monitor_of(HMONITOR handle)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    Monitor monitor;
    if (::GetMonitorInfoW(handle, &info)) {
        const RECT& area = info.rcWork;
        monitor.work_area = {area.left, area.top, area.right - area.left, area.bottom - area.top};
    }
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (SUCCEEDED(::GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0)
        monitor.scale = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI;
    return monitor;
}

// COM on the calling thread for as long as the object lives (the main thread's apartment, where the shell's
// dialogs want to run).
class ComScope {
public:
    ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) { }
    ~ComScope()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (m_object)
            m_object->Release();
    }
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }
    T** out() { return &m_object; }
    void** out_void() { return reinterpret_cast<void**>(&m_object); }

private:
    T* m_object = nullptr;
};

// The file system path of the dialog's answer; none when it was cancelled or is no file system item.
// The dialog's title and accept button in the interface's language (the cancel button keeps the system's).
void set_texts(IFileDialog* dialog, const DialogTexts& texts)
{
    if (!texts.title.empty())
        dialog->SetTitle(win::wide(texts.title).c_str());
    if (!texts.accept.empty())
        dialog->SetOkButtonLabel(win::wide(texts.accept).c_str());
}

std::optional<Path> answer_of(IFileDialog* dialog, HWND owner)
{
    if (FAILED(dialog->Show(owner)))
        return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())))
        return std::nullopt;
    wchar_t* name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name)
        return std::nullopt;
    Path chosen{std::wstring(name)};
    ::CoTaskMemFree(name);
    return chosen;
}

// Runs a dialog on the main thread, owned by the main window (modal to it), and waits for its answer on the
// calling thread.
std::optional<Path> run_dialog(Desktop& desktop, std::function<std::optional<Path>()> show)
{
    auto answer = std::make_shared<std::promise<std::optional<Path>>>();
    auto result = answer->get_future();
    if (!desktop.dispatch([answer, show = std::move(show)] {
            std::optional<Path> chosen;
            try {
                chosen = show();
            } catch (...) {
            }
            answer->set_value(std::move(chosen));
        }))
        return std::nullopt;
    return result.get();
}

// ShellExecuteExW with the target as the one file it opens, no parameters: nothing in the text is ever read
// as a command line.
Status shell_execute(const wchar_t* verb, const std::wstring& target)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return last_error("No handler could open it");
    return {};
}

} // namespace

WindowsDesktop::WindowsDesktop() : m_dispatch(win::make_task_window(dispatch_class)), m_main_thread(::GetCurrentThreadId()) { }

WindowsDesktop::~WindowsDesktop()
{
    win::destroy_task_window(m_dispatch); // tasks still queued are dropped unrun
}

void WindowsDesktop::set_main_window(HWND__* window)
{
    m_window = window;
}

bool WindowsDesktop::close_allowed()
{
    if (!m_close_handler)
        return true;
    try {
        return m_close_handler();
    } catch (...) {
        return true; // a rule that fails refuses nothing
    }
}

void WindowsDesktop::set_page_runner(std::function<Status(const std::string&)> runner)
{
    m_page_runner = std::move(runner);
}

void WindowsDesktop::set_exit_handler(std::function<void(int)> handler)
{
    m_exit_handler = std::move(handler);
}

bool WindowsDesktop::dispatch(std::function<void()> task)
{
    return win::post_task(m_dispatch, std::move(task));
}

Status WindowsDesktop::start_drag()
{
    if (!m_window)
        return no_window();
    // The system's own move loop, as if the caption were held: it follows the pointer until the button goes up.
    ::ReleaseCapture();
    ::SendMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return {};
}

Status WindowsDesktop::request_close()
{
    if (!m_window)
        return no_window();
    if (!::PostMessageW(m_window, WM_CLOSE, 0, 0))
        return last_error("The window cannot be closed");
    return {};
}

Status WindowsDesktop::minimize()
{
    if (!m_window)
        return no_window();
    ::ShowWindow(m_window, SW_MINIMIZE);
    return {};
}

Status WindowsDesktop::unminimize()
{
    if (!m_window)
        return no_window();
    if (::IsIconic(m_window))
        ::ShowWindow(m_window, SW_RESTORE);
    return {};
}

Status WindowsDesktop::show()
{
    if (!m_window)
        return no_window();
    ::ShowWindow(m_window, SW_SHOW);
    return {};
}

Status WindowsDesktop::hide()
{
    if (!m_window)
        return no_window();
    ::ShowWindow(m_window, SW_HIDE);
    return {};
}

Status WindowsDesktop::focus()
{
    if (!m_window)
        return no_window();
    // The system may refuse the foreground to a process the user is not working with; the window then
    // flashes in the taskbar, which is its own answer.
    ::SetForegroundWindow(m_window);
    return {};
}

Result<bool> WindowsDesktop::visible()
{
    if (!m_window)
        return no_window();
    return ::IsWindowVisible(m_window) != FALSE;
}

Result<bool> WindowsDesktop::minimized()
{
    if (!m_window)
        return no_window();
    return ::IsIconic(m_window) != FALSE;
}

Result<Point> WindowsDesktop::outer_position()
{
    if (!m_window)
        return no_window();
    RECT frame{};
    if (!::GetWindowRect(m_window, &frame))
        return last_error("The window's place is unknown");
    return Point{frame.left, frame.top};
}

Result<Size> WindowsDesktop::outer_size()
{
    if (!m_window)
        return no_window();
    RECT frame{};
    if (!::GetWindowRect(m_window, &frame))
        return last_error("The window's size is unknown");
    return Size{frame.right - frame.left, frame.bottom - frame.top};
}

Status WindowsDesktop::set_size(Size size)
{
    if (!m_window)
        return no_window();
    if (!::SetWindowPos(m_window, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return last_error("The window cannot be resized");
    return {};
}

Status WindowsDesktop::set_position(Point position)
{
    if (!m_window)
        return no_window();
    if (!::SetWindowPos(m_window, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return last_error("The window cannot be moved");
    return {};
}

Result<std::uintptr_t> WindowsDesktop::native_window()
{
    if (!m_window)
        return no_window();
    return reinterpret_cast<std::uintptr_t>(m_window);
}

Result<std::optional<Monitor>> WindowsDesktop::current_monitor()
{
    if (!m_window)
        return no_window();
    HMONITOR handle = ::MonitorFromWindow(m_window, MONITOR_DEFAULTTONULL);
    if (!handle)
        return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(handle)};
}

Result<std::optional<Monitor>> WindowsDesktop::primary_monitor()
{
    // The primary monitor is the one whose origin is the desktop's (0, 0).
    HMONITOR handle = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (!handle)
        return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(handle)};
}

Result<std::vector<Monitor>> all_monitors()
{
    std::vector<Monitor> found;
    auto collect = [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(monitor_of(handle));
        return TRUE;
    };
    if (!::EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&found)))
        return last_error("The monitors cannot be listed");
    return found;
}

std::optional<Path> WindowsDesktop::pick_folder(const FolderDialog& spec)
{
    return run_dialog(*this, [this, spec]() -> std::optional<Path> {
        ComScope com;
        if (!com.usable())
            return std::nullopt;
        ComPtr<IFileOpenDialog> dialog;
        if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                dialog.out_void())))
            return std::nullopt;
        set_texts(dialog.get(), spec.texts);
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        return answer_of(dialog.get(), m_window);
    });
}

std::optional<Path> WindowsDesktop::save_file(const SaveDialog& spec)
{
    return run_dialog(*this, [this, spec]() -> std::optional<Path> {
        ComScope com;
        if (!com.usable())
            return std::nullopt;
        const std::wstring filter_name = win::wide(spec.filter_name);
        const std::wstring pattern = L"*." + win::wide(spec.extension);
        const std::wstring extension = win::wide(spec.extension);
        std::wstring proposed = win::wide(spec.proposed_name);
        // The export never replaces a file, so the dialog offers no replacement: a name that exists is
        // refused with its message and the dialog opens again on that name.
        for (;;) {
            ComPtr<IFileSaveDialog> dialog;
            if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                    dialog.out_void())))
                return std::nullopt;
            set_texts(dialog.get(), spec.texts);
            COMDLG_FILTERSPEC filter{filter_name.c_str(), pattern.c_str()};
            dialog->SetFileTypes(1, &filter);
            dialog->SetDefaultExtension(extension.c_str());
            dialog->SetFileName(proposed.c_str());
            FILEOPENDIALOGOPTIONS options = 0;
            dialog->GetOptions(&options);
            dialog->SetOptions((options & ~FOS_OVERWRITEPROMPT) | FOS_FORCEFILESYSTEM);
            std::optional<Path> chosen = answer_of(dialog.get(), m_window);
            if (!chosen || ::GetFileAttributesW(chosen->c_str()) == INVALID_FILE_ATTRIBUTES)
                return chosen;
            const std::wstring message = win::wide(spec.exists);
            const std::wstring title = win::wide(spec.texts.title);
            ::MessageBoxW(m_window, message.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
            proposed = chosen->filename().wstring();
        }
    });
}

Status WindowsDesktop::open_url(const std::string& url)
{
    return shell_execute(L"open", win::wide(url));
}

Status WindowsDesktop::open_folder(const Path& folder)
{
    return shell_execute(L"explore", folder.wstring());
}

std::string WindowsDesktop::autostart_command(const Path& program)
{
    return "\"" + win::narrow(program.wstring()) + "\" --tray";
}

std::uint32_t WindowsDesktop::read_autostart(std::string& command)
{
    // The value as the system keeps it: REG_SZ, read whole into 520 bytes, ending in its NUL.
    wchar_t data[260] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    const std::wstring key = wide_of(autostart_run_key);
    const std::wstring name = wide_of(autostart_value_name);
    const LSTATUS status = ::SHGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), &type, data, &size);
    if (status != ERROR_SUCCESS)
        return static_cast<std::uint32_t>(status);
    const DWORD units = size / 2;
    // Data of another type, or text without its terminating NUL, is not the entry the launcher writes.
    if (type != REG_SZ || units == 0 || data[units - 1] != L'\0')
        return status_not_found;
    command = win::narrow(std::wstring_view(data, units - 1));
    return status_ok;
}

std::uint32_t WindowsDesktop::write_autostart(const std::string& command)
{
    const std::wstring data = win::wide(command);
    const std::wstring key = wide_of(autostart_run_key);
    const std::wstring name = wide_of(autostart_value_name);
    return static_cast<std::uint32_t>(::SHSetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ,
        data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
}

std::uint32_t WindowsDesktop::remove_autostart()
{
    const std::wstring key = wide_of(autostart_run_key);
    const std::wstring name = wide_of(autostart_value_name);
    return static_cast<std::uint32_t>(::SHDeleteValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str()));
}

Status WindowsDesktop::run_page_script(const std::string& script)
{
    if (!m_page_runner)
        return Error{keys::disk, "The main window has no page"};
    return m_page_runner(script);
}

Status WindowsDesktop::set_close_handler(std::function<bool()> allow_close)
{
    if (!m_window)
        return no_window();
    m_close_handler = std::move(allow_close);
    return {};
}

bool WindowsDesktop::tray_host_present()
{
    return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

void WindowsDesktop::exit_application(int code)
{
    const bool handed = dispatch([this, code] {
        if (m_exit_handler)
            m_exit_handler(code);
        else
            ::PostQuitMessage(code);
    });
    if (!handed)
        ::PostThreadMessageW(m_main_thread, WM_QUIT, static_cast<WPARAM>(code), 0);
}

} // namespace kd::platform
