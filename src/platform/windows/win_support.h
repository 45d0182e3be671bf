#pragma once

#include "common/result.h"
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the Windows platform's files share: owned handles, wide text, the extended-length form of a path, the
// walk that opens every folder on the way to a path without following a reparse point, and system errors as
// text keys. Only the files of this folder include it.
namespace kd::platform::win {

// An owned handle of this layer (never INVALID_HANDLE_VALUE or null once valid). Move-only.
class Owned {
public:
    Owned() = default;
    explicit Owned(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) { }
    Owned(Owned&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) { }
    Owned& operator=(Owned&& other) noexcept;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned();

    bool valid() const { return m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }

private:
    HANDLE m_handle = nullptr;
};

inline HANDLE handle_of(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

inline std::intptr_t native_of(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text); // lone surrogates become U+FFFD

// The system's message for an error code, without its line end.
std::string error_text(DWORD code);

// A text value (REG_SZ) of a registry key; empty when the key or value is absent or not text.
std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* value);
Error sys_error(TextKey key, std::string_view what, const Path& path, DWORD code);

// A link on the way to a path, the code walk() answers for it (ERROR_STOPPED_ON_SYMLINK).
inline constexpr DWORD link_on_the_way = 681;

// The extended-length form (\\?\C:\..., \\?\UNC\server\share\...) of a path, made absolute against the working
// folder, with `/` turned into `\` and trailing separators dropped (a drive root keeps its own). Empty when the
// path is empty or cannot be made absolute.
std::wstring long_form(const Path& path);

// The folders on the way to a path, each open (sharing reading and writing, not deletion: none of them can be
// moved or deleted while held) and proven a real folder, no reparse point.
struct Walk {
    std::wstring target; // the path's extended-length form
    std::vector<Owned> held;
};

// 0 and the walk; ERROR_PATH_NOT_FOUND when a folder on the way is missing or is a file, link_on_the_way for a
// reparse point there, ERROR_INVALID_NAME for a path that has no extended-length form, else the system's code.
DWORD walk(const Path& path, Walk& out);

// Opens the path's last component after the walk to it, never following a reparse point there either.
// INVALID_HANDLE_VALUE and the system's code on failure.
HANDLE open_walked(const Walk& walk, DWORD access, DWORD share, DWORD disposition, DWORD flags, DWORD& error);

// Attributes read through an open handle, the file's identity (volume serial and file id) included.
bool read_info(HANDLE handle, FileInfo& out, DWORD& error);

// The final path of an open handle (every link resolved) in its extended-length form.
bool final_path_of(HANDLE handle, std::wstring& out, DWORD& error);

// A message-only window of the calling thread, of a class of that name, that runs the tasks posted to it on
// that thread's message loop; nullptr when it cannot be made.
HWND make_task_window(const wchar_t* class_name);
// Queues the task for the task window's thread; false (and the task dropped) when the window is gone.
bool post_task(HWND window, std::function<void()> task);
// Drops the tasks still queued for the window, unrun, and destroys it.
void destroy_task_window(HWND window);

} // namespace kd::platform::win
