/*
 * Gives the Windows tests temporary folders, whole-file reads and writes, links, and file
 * operations tried from a second process. Paths mostly pass through full() before a system call,
 * so relative and extended-length ones both work. The link makers trust the reparse attribute on
 * disk rather than the call's result. For an attempt, the running program starts itself with
 * `--attempt`, run_attempt_if_asked picks the operation up there, and the system error travels
 * back as the exit code.
 */
#include "windows/windows_support.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kd::test::windows {

namespace {

// The path as the system takes it (the standard library cannot make an extended-length path absolute).
std::wstring full(const fs::path& path)
{
    if (path.native().starts_with(L"\\\\?\\"))
        return path.native();
    return fs::absolute(path).native();
}

bool is_reparse_point(const fs::path& path)
{
    DWORD attributes = ::GetFileAttributesW(full(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool make_junction(const fs::path& link, const fs::path& target)
{
    // A junction is set on an existing empty folder, so one is made first. This fails when the
    // name is already taken, and whatever stands there is left alone.
    if (!::CreateDirectoryW(full(link).c_str(), nullptr))
        return false;
    // Opening a folder needs the backup flag; the reparse flag opens the link itself and not what
    // it leads to.
    HANDLE handle = ::CreateFileW(full(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ::RemoveDirectoryW(full(link).c_str());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + full(target);
    const std::wstring print = full(target);
    // The mount-point layout: tag, data length, reserved, then four name offsets and lengths and the names.
    std::vector<unsigned char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<unsigned short>(value);
        std::memcpy(buffer.data() + at, &v, 2);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // Sizes and offsets are in bytes, offsets count from the names at byte 16, and lengths leave
    // out the terminators. For the target C:\tmp, print has 6 characters and substitute 10: the
    // buffer is 52 bytes, the data length 44, the print name's offset 22 and its length 12.
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
        (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    BOOL set = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
        nullptr, 0, &returned, nullptr);
    ::CloseHandle(handle);
    if (!set || !is_reparse_point(link)) {
        ::RemoveDirectoryW(full(link).c_str());
        return false;
    }
    return true;
}

} // namespace

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 2] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 2, base);
    if (n == 0)
        std::abort();
    // Shared by all TempDir objects of the process. Together with the process id it gives a new
    // name on each try, so a folder left by an earlier process with the same id only costs another
    // round.
    static unsigned counter = 0;
    for (;;) {
        fs::path candidate = fs::path(std::wstring(base, n))
            / (L"kd-win-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            m_path = candidate;
            return;
        }
        // Only a taken name is worth another try; any other error would repeat forever.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            std::abort();
    }
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw for a file that is still held, which would end
    // the program from a destructor.
    std::error_code error;
    fs::remove_all(m_path, error);
}

void write_file(const fs::path& path, std::string_view bytes)
{
    // A failure here is not looked at, because the open below then fails and aborts. For an
    // extended-length path the caller must have made the parent folder.
    std::error_code error;
    if (!path.native().starts_with(L"\\\\?\\"))
        fs::create_directories(path.parent_path(), error);
    HANDLE file = ::CreateFileW(full(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    DWORD done = 0;
    BOOL written = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    ::CloseHandle(file);
    if (!written || done != bytes.size())
        std::abort();
}

std::string read_file(const fs::path& path)
{
    // Sharing everything lets the file be read while another handle has it open for writing or
    // deletion, if that handle shares reading. A file that cannot be opened gives the same empty
    // string as an empty one.
    HANDLE file = ::CreateFileW(full(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    ::CloseHandle(file);
    return bytes;
}

bool make_folder_link(const fs::path& link, const fs::path& target)
{
    // The cleanup after a failed try must come before make_junction, which needs the name free. It
    // also removes a file or an empty folder that already stood at `link`.
    if (::CreateSymbolicLinkW(full(link).c_str(), full(target).c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && is_reparse_point(link))
        return true;
    // Wine answers success and makes nothing, or a plain folder: whatever it left goes.
    ::RemoveDirectoryW(full(link).c_str());
    ::DeleteFileW(full(link).c_str());
    return make_junction(link, target);
}

bool make_file_link(const fs::path& link, const fs::path& target)
{
    if (::CreateSymbolicLinkW(full(link).c_str(), full(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && is_reparse_point(link))
        return true;
    ::DeleteFileW(full(link).c_str());
    return false;
}

namespace {

// In the order of Attempt, since the enum value is the index: rename_away is 3, goes out as
// "rename-away", and is found again at index 3.
const wchar_t* const attempt_names[] = {
    L"write", L"remove", L"rename-over", L"rename-away", L"remove-folder", L"rename-folder", L"open-exclusive"};

// The attempt itself, in the other process: 0 or the system's error.
DWORD attempt_here(Attempt attempt, const std::wstring& path, const std::wstring& other)
{
    switch (attempt) {
    case Attempt::write: {
        // The open alone is the attempt; no byte is written and the content stays.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return ::GetLastError();
        ::CloseHandle(file);
        return 0;
    }
    case Attempt::remove:
        return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError();
    case Attempt::rename_over: // `other` replaces `path`
        return ::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : ::GetLastError();
    case Attempt::rename_away:
    case Attempt::rename_folder:
        // Without the replace flag the move fails when a file `other` already exists.
        return ::MoveFileExW(path.c_str(), other.c_str(), 0) ? 0 : ::GetLastError();
    case Attempt::remove_folder:
        return ::RemoveDirectoryW(path.c_str()) ? 0 : ::GetLastError();
    case Attempt::open_exclusive: {
        // Sharing nothing makes this fail while another handle holds the file open for reading or
        // writing. An absent file is created.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return ::GetLastError();
        ::CloseHandle(file);
        return 0;
    }
    }
    return ERROR_INVALID_PARAMETER;
}

} // namespace

unsigned long attempt_in_other_process(Attempt attempt, const fs::path& path, const fs::path& other)
{
    wchar_t self[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    // An empty `other` is still passed as "", because the receiving side expects exactly five
    // arguments.
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" --attempt " + attempt_names[static_cast<int>(attempt)]
        + L" \"" + full(path) + L"\" \"" + (other.empty() ? std::wstring() : full(other)) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer. A process that
    // cannot start gives ~0ul, not a system error.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return ~0ul;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = ~0ul;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

bool run_attempt_if_asked(int argc, wchar_t** argv, int& exit_code)
{
    // The program's start has to call this before its normal work, or the second process would run
    // that instead of the attempt.
    if (argc != 5 || std::wstring(argv[1]) != L"--attempt")
        return false;
    for (int i = 0; i < static_cast<int>(std::size(attempt_names)); ++i) {
        if (argv[2] == std::wstring(attempt_names[i])) {
            exit_code = static_cast<int>(attempt_here(static_cast<Attempt>(i), argv[3], argv[4]));
            return true;
        }
    }
    // An unknown name still counts as handled, so the caller exits with the error.
    exit_code = ERROR_INVALID_PARAMETER;
    return true;
}

} // namespace kd::test::windows
