#include "platform/windows/win_support.h"

#include "common/utf8.h"

#include <cstring>
#include <memory>

namespace kd::platform::win {

Owned& Owned::operator=(Owned&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Owned::~Owned()
{
    if (m_handle)
        ::CloseHandle(m_handle);
}

std::wstring wide(std::string_view utf8)
{
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text)
{
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::string error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        std::wstring_view message(buffer, n);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.remove_suffix(1);
        text = narrow(message);
    }
    if (buffer)
        ::LocalFree(buffer);
    return text + " (Windows error " + std::to_string(code) + ")";
}

Error sys_error(TextKey key, std::string_view what, const Path& path, DWORD code)
{
    std::string detail(what);
    if (!path.empty())
        detail += " " + path.string();
    detail += ": " + error_text(code);
    return fail(key, std::move(detail));
}

namespace {

bool separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Where the first component below the volume root begins in an extended-length path: after \\?\C:\ or after
// \\?\UNC\server\share\; npos when there is no such root.
std::size_t root_length(const std::wstring& path)
{
    constexpr std::wstring_view prefix = L"\\\\?\\";
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    if (path.starts_with(unc)) {
        std::size_t server_end = path.find(L'\\', unc.size());
        if (server_end == std::wstring::npos || server_end == unc.size())
            return std::wstring::npos;
        std::size_t share_end = path.find(L'\\', server_end + 1);
        if (share_end == server_end + 1)
            return std::wstring::npos;
        return share_end == std::wstring::npos ? path.size() : share_end + 1;
    }
    if (!path.starts_with(prefix))
        return std::wstring::npos;
    // \\?\C:\ or a volume name (\\?\Volume{...}\).
    std::size_t volume_end = path.find(L'\\', prefix.size());
    if (volume_end == std::wstring::npos)
        return path.size();
    return volume_end + 1;
}

} // namespace

std::wstring long_form(const Path& path)
{
    std::wstring text = path.native();
    if (text.empty())
        return {};
    for (wchar_t& c : text)
        if (c == L'/')
            c = L'\\';
    std::wstring full;
    if (text.starts_with(L"\\\\?\\")) {
        full = text;
    } else {
        DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
        if (needed == 0)
            return {};
        std::wstring buffer(needed, L'\0');
        DWORD n = ::GetFullPathNameW(text.c_str(), needed, buffer.data(), nullptr);
        if (n == 0 || n >= needed)
            return {};
        buffer.resize(n);
        if (buffer.starts_with(L"\\\\.\\") || buffer.starts_with(L"\\\\?\\"))
            return {}; // a device path: never a file of ours
        if (buffer.starts_with(L"\\\\"))
            full = L"\\\\?\\UNC\\" + buffer.substr(2);
        else
            full = L"\\\\?\\" + buffer;
    }
    std::size_t root = root_length(full);
    if (root == std::wstring::npos)
        return {};
    // Repeated separators below the root are one; trailing ones go.
    std::wstring out = full.substr(0, root);
    for (std::size_t i = root; i < full.size(); ++i) {
        if (separator(full[i]) && (out.size() == root || out.back() == L'\\'))
            continue;
        out.push_back(full[i]);
    }
    while (out.size() > root && out.back() == L'\\')
        out.pop_back();
    return out;
}

DWORD walk(const Path& path, Walk& out)
{
    out.target = long_form(path);
    out.held.clear();
    if (out.target.empty())
        return ERROR_INVALID_NAME;
    const std::size_t root = root_length(out.target);
    // Every folder between the volume root and the last component, each opened by its full path while the one
    // above it is held (so the path to it cannot change under the walk).
    for (std::size_t end = out.target.find(L'\\', root); end != std::wstring::npos;
         end = out.target.find(L'\\', end + 1)) {
        const std::wstring folder = out.target.substr(0, end);
        HANDLE handle = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY)
                return ERROR_PATH_NOT_FOUND;
            return error;
        }
        Owned owned(handle);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            return ::GetLastError();
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return link_on_the_way;
        if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return ERROR_PATH_NOT_FOUND;
        out.held.push_back(std::move(owned));
    }
    return 0;
}

HANDLE open_walked(const Walk& walk, DWORD access, DWORD share, DWORD disposition, DWORD flags, DWORD& error)
{
    HANDLE handle = ::CreateFileW(walk.target.c_str(), access, share, nullptr, disposition,
        flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

namespace {

std::uint64_t join(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Which file an open handle names: its volume's serial and its file id. NTFS ids fit in 64 bits (the high
// half of the 128-bit id is 0); a longer one (ReFS) is folded.
bool identity_of(HANDLE handle, std::uint64_t& volume, std::uint64_t& id)
{
    FILE_ID_INFO info{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        std::uint64_t halves[2] = {};
        std::memcpy(halves, &info.FileId, sizeof halves);
        volume = info.VolumeSerialNumber;
        id = halves[0] ^ halves[1];
        return true;
    }
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!::GetFileInformationByHandle(handle, &basic))
        return false;
    volume = basic.dwVolumeSerialNumber;
    id = join(basic.nFileIndexHigh, basic.nFileIndexLow);
    return true;
}

} // namespace

bool read_info(HANDLE handle, FileInfo& out, DWORD& error)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        error = ::GetLastError();
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        out.kind = Kind::link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        out.kind = Kind::directory;
    else if (::GetFileType(handle) == FILE_TYPE_DISK)
        out.kind = Kind::file;
    else
        out.kind = Kind::other;
    out.size = join(info.nFileSizeHigh, info.nFileSizeLow);
    out.write_time = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    out.creation_time = join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    out.links = info.nNumberOfLinks;
    out.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!identity_of(handle, out.device, out.file_id))
        out.device = out.file_id = 0;
    // The change time moves with every write of data or attributes, which the write time need not.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        out.change_time = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    error = 0;
    return true;
}

bool final_path_of(HANDLE handle, std::wstring& out, DWORD& error)
{
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            // Wine answers "more data" instead of the size it needs.
            error = ::GetLastError();
            if (error == ERROR_MORE_DATA && buffer.size() < 65536) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            return false;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            out = std::move(buffer);
            error = 0;
            return true;
        }
        buffer.resize(n + 1);
    }
}

namespace {

constexpr UINT run_task_message = WM_APP + 1;

LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == run_task_message) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        try {
            (*task)();
        } catch (...) {
            // A task that fails leaves the loop running.
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* value)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (::RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    return data;
}

HWND make_task_window(const wchar_t* class_name)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = task_procedure;
    klass.hInstance = instance;
    klass.lpszClassName = class_name;
    ::RegisterClassExW(&klass); // fails harmlessly when the class is registered already
    return ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

bool post_task(HWND window, std::function<void()> task)
{
    if (!window)
        return false;
    auto* held = new std::function<void()>(std::move(task));
    if (!::PostMessageW(window, run_task_message, 0, reinterpret_cast<LPARAM>(held))) {
        delete held;
        return false;
    }
    return true;
}

void destroy_task_window(HWND window)
{
    if (!window)
        return;
    MSG message;
    while (::PeekMessageW(&message, window, run_task_message, run_task_message, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
    ::DestroyWindow(window);
}

} // namespace kd::platform::win
