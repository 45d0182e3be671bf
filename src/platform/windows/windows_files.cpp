#include "platform/windows/windows_platform.h"

#include "common/text_keys.h"
#include "platform/windows/win_support.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace kd::platform {

namespace {

using win::Owned;
using win::Walk;
using win::sys_error;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A link on the way is refused; every other failure of the walk is the disk's.
Error walk_error(std::string_view what, const Path& path, DWORD code)
{
    if (code == win::link_on_the_way)
        return fail(keys::unsafePath, std::string(what) + " " + path.string() + ": a reparse point on the way");
    return sys_error(keys::disk, what, path, code);
}

Result<Walk> walk_to(std::string_view what, const Path& path)
{
    Walk walk;
    if (DWORD code = win::walk(path, walk); code != 0)
        return walk_error(what, path, code);
    return walk;
}

bool missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// The kind of an object the system would not open for us (held without sharing, or being deleted), from
// its folder entry, which never follows a link.
bool entry_info(const std::wstring& target, FileInfo& out)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(target.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        out.kind = Kind::link;
    else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        out.kind = Kind::directory;
    else
        out.kind = Kind::file;
    out.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    out.write_time = (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32)
        | found.ftLastWriteTime.dwLowDateTime;
    out.creation_time = (static_cast<std::uint64_t>(found.ftCreationTime.dwHighDateTime) << 32)
        | found.ftCreationTime.dwLowDateTime;
    out.links = 0;
    out.read_only = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

// A file open that failed: a folder (which cannot be opened as a file) is named as what it is, every other
// failure is the disk's.
Error open_error(std::string_view what, const Path& path, const std::wstring& target, DWORD error)
{
    FileInfo info;
    if (error == ERROR_ACCESS_DENIED && entry_info(target, info) && info.kind != Kind::file)
        return fail(keys::unsafePath, std::string(what) + " " + path.string() + ": not a regular file");
    return sys_error(keys::disk, what, path, error);
}

// Attributes of an open handle; a reparse point, or an object of another kind than `wanted`, is refused.
Status require_kind(HANDLE handle, Kind wanted, std::string_view what, const Path& path)
{
    FileInfo info;
    DWORD error = 0;
    if (!win::read_info(handle, info, error))
        return sys_error(keys::disk, what, path, error);
    if (info.kind == Kind::link)
        return fail(keys::unsafePath, std::string(what) + " " + path.string() + ": a reparse point");
    if (info.kind != wanted)
        return fail(keys::unsafePath, std::string(what) + " " + path.string()
                + (wanted == Kind::file ? ": not a regular file" : ": not a folder"));
    return {};
}

// The extended-length form as the kernel names it (\??\ in place of \\?\), for the renames and links that
// hand a path to the system below the Win32 layer.
std::wstring nt_form(const std::wstring& target)
{
    std::wstring nt = target;
    if (nt.starts_with(L"\\\\?\\"))
        nt[1] = L'?';
    return nt;
}

// Moves the open object to the target through its handle, as MoveFileExW does within a volume (the folder
// flush afterwards makes it durable, which MOVEFILE_WRITE_THROUGH adds only to moves across volumes).
bool rename_handle(HANDLE handle, const std::wstring& target, bool replace, DWORD& error)
{
    const std::wstring name = nt_form(target);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return true;
    error = ::GetLastError();
    return false;
}

Status rename_to(const Path& from, const Path& to, bool replace)
{
    const std::string what = "rename " + from.string() + " to";
    auto source = walk_to(what, from);
    if (!source)
        return std::move(source).error();
    auto target = walk_to(what, to);
    if (!target)
        return std::move(target).error();
    // The object at `from` itself moves, a link included, never what it names.
    DWORD error = 0;
    Owned moved(win::open_walked(*source, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!moved.valid())
        return sys_error(keys::disk, what, to, error);
    if (!rename_handle(moved.get(), target->target, replace, error))
        return sys_error(keys::disk, what, to, error);
    return {};
}

// Marks the open object for deletion: its name goes at once where the file system can (POSIX semantics),
// else when the last handle closes.
// (The extended disposition of Windows 10, which the mingw-w64 headers do not declare.)
bool mark_deleted(HANDLE handle, DWORD& error)
{
    constexpr auto disposition_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD delete_flag = 0x1;
    constexpr DWORD posix_semantics = 0x2;
    constexpr DWORD ignore_read_only = 0x10;
    struct {
        DWORD Flags;
    } ex{delete_flag | posix_semantics | ignore_read_only};
    if (::SetFileInformationByHandle(handle, disposition_ex, &ex, sizeof ex))
        return true;
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic))
        return true;
    error = ::GetLastError();
    return false;
}

Status remove_object(const Path& path, bool folder)
{
    const std::string_view what = folder ? "remove folder" : "remove";
    auto walk = walk_to(what, path);
    if (!walk)
        return std::move(walk).error();
    DWORD error = 0;
    Owned object(win::open_walked(*walk, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!object.valid())
        return sys_error(keys::disk, what, path, error);
    FileInfo info;
    if (!win::read_info(object.get(), info, error))
        return sys_error(keys::disk, what, path, error);
    // A link is removed itself, as a file; a folder only through remove_empty_dir.
    if (folder ? info.kind != Kind::directory : info.kind == Kind::directory)
        return fail(keys::disk, std::string(what) + " " + path.string() + (folder ? ": not a folder" : ": a folder"));
    if (!mark_deleted(object.get(), error))
        return sys_error(keys::disk, what, path, error);
    return {};
}

} // namespace

Result<FileInfo> WindowsPlatform::probe(const Path& path)
{
    Walk walk;
    DWORD error = win::walk(path, walk);
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
        return FileInfo{};
    if (error != 0)
        return walk_error("probe", path, error);
    // Attributes only: such an open takes no part in sharing, so a file held without any is probed too.
    Owned object(win::open_walked(walk, FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, error));
    FileInfo info;
    if (!object.valid()) {
        if (missing(error))
            return FileInfo{};
        if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && entry_info(walk.target, info))
            return info;
        return sys_error(keys::disk, "probe", path, error);
    }
    if (!win::read_info(object.get(), info, error))
        return sys_error(keys::disk, "probe", path, error);
    return info;
}

Result<Dir> WindowsPlatform::open_dir(const Path& path)
{
    auto walk = walk_to("open folder", path);
    if (!walk)
        return std::move(walk).error();
    // Shares reading and writing, never deletion: the folder can be neither deleted nor moved while held.
    DWORD error = 0;
    Owned folder(win::open_walked(*walk, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!folder.valid())
        return sys_error(keys::disk, "open folder", path, error);
    KD_TRY(require_kind(folder.get(), Kind::directory, "open folder", path));
    return Dir{Handle(win::native_of(folder.release())), path};
}

Status WindowsPlatform::create_dir(const Path& path)
{
    auto walk = walk_to("mkdir", path);
    if (!walk)
        return std::move(walk).error();
    if (!::CreateDirectoryW(walk->target.c_str(), nullptr))
        return sys_error(keys::disk, "mkdir", path, ::GetLastError());
    return {};
}

Result<File> WindowsPlatform::open_read(const Path& path)
{
    auto walk = walk_to("open", path);
    if (!walk)
        return std::move(walk).error();
    // Shared for reading only: nobody can write, replace, move or delete the file while it is open. Delete
    // access lets the holder remove the very file it checked (remove_open_file). Where another holder denies
    // that, the file is opened for reading alone; where another holder has it (a second reader of this
    // launcher), this one must share deletion with it, and the first still denies it to everyone else.
    DWORD error = 0;
    Owned file;
    const std::pair<DWORD, DWORD> attempts[] = {
        {GENERIC_READ | DELETE, FILE_SHARE_READ},
        {GENERIC_READ, FILE_SHARE_READ},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE},
    };
    for (const auto& [access, share] : attempts) {
        file = Owned(win::open_walked(*walk, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error));
        if (file.valid() || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            break;
    }
    if (!file.valid())
        return open_error("open", path, walk->target, error);
    KD_TRY(require_kind(file.get(), Kind::file, "open", path));
    return File(Handle(win::native_of(file.release())), path);
}

Result<File> WindowsPlatform::create_new(const Path& path)
{
    auto walk = walk_to("create", path);
    if (!walk)
        return std::move(walk).error();
    // CREATE_NEW fails on anything at the path, a link included (dangling or not). No sharing at all.
    DWORD error = 0;
    Owned file(win::open_walked(*walk, GENERIC_WRITE | DELETE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error));
    if (!file.valid())
        return sys_error(keys::disk, "create", path, error);
    return File(Handle(win::native_of(file.release())), path);
}

Result<File> WindowsPlatform::open_lock_file(const Path& path)
{
    auto walk = walk_to("open lock", path);
    if (!walk)
        return std::move(walk).error();
    // No sharing at all: a second open, in this process or another, fails at once with a sharing violation.
    DWORD error = 0;
    Owned file(win::open_walked(*walk, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error));
    if (!file.valid())
        return open_error("open lock", path, walk->target, error);
    KD_TRY(require_kind(file.get(), Kind::file, "open lock", path));
    // The byte-range lock as well, for tools that look for one rather than for the open.
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return sys_error(keys::disk, "lock", path, ::GetLastError());
    return File(Handle(win::native_of(file.release())), path);
}

Status WindowsPlatform::rename_replace(const Path& from, const Path& to)
{
    return rename_to(from, to, true);
}

Status WindowsPlatform::rename_no_replace(const Path& from, const Path& to)
{
    return rename_to(from, to, false);
}

Status WindowsPlatform::rename_open_file(File& file, const Path& to)
{
    const std::string what = "rename " + file.path().string() + " to";
    auto target = walk_to(what, to);
    if (!target)
        return std::move(target).error();
    DWORD error = 0;
    if (!rename_handle(win::handle_of(file.native()), target->target, true, error))
        return sys_error(keys::disk, what, to, error);
    file.set_path(to);
    return {};
}

bool WindowsPlatform::replaces_running_program() const
{
    // A mapped image can be renamed, but neither replaced nor deleted (access denied), as under Wine.
    return false;
}

Status WindowsPlatform::remove_file(const Path& path)
{
    return remove_object(path, false);
}

Status WindowsPlatform::remove_empty_dir(const Path& path)
{
    return remove_object(path, true);
}

Result<std::vector<std::string>> WindowsPlatform::list_dir(const Path& path)
{
    auto walk = walk_to("list", path);
    if (!walk)
        return std::move(walk).error();
    DWORD error = 0;
    Owned folder(win::open_walked(*walk, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!folder.valid())
        return sys_error(keys::disk, "list", path, error);
    KD_TRY(require_kind(folder.get(), Kind::directory, "list", path));

    std::vector<std::string> names;
    // 8-byte aligned, as the entries are.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder.get(), next, buffer.data(), size)) {
            error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES)
                break;
            return sys_error(keys::disk, "list", path, error);
        }
        next = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(win::narrow(name));
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
    }
    return names;
}

Result<Path> WindowsPlatform::final_path(const Path& path)
{
    const std::wstring target = win::long_form(path);
    if (target.empty())
        return fail(keys::disk, "final path " + path.string() + ": not a path");
    // Links are followed here on purpose: the answer names the object itself.
    Owned object(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!object.valid())
        return sys_error(keys::disk, "final path", path, ::GetLastError());
    std::wstring final_text;
    DWORD error = 0;
    if (!win::final_path_of(object.get(), final_text, error))
        return sys_error(keys::disk, "final path", path, error);
    return Path(final_text);
}

Result<std::uint64_t> WindowsPlatform::free_space(const Path& path)
{
    const std::wstring target = win::long_form(path);
    if (target.empty())
        return fail(keys::disk, "free space " + path.string() + ": not a path");
    std::wstring volume(target.size() + 2, L'\0');
    if (!::GetVolumePathNameW(target.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return sys_error(keys::disk, "volume of", path, ::GetLastError());
    volume.resize(std::wcslen(volume.c_str()));
    // What this user may still write there (quotas included).
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(volume.c_str(), &available, nullptr, nullptr))
        return sys_error(keys::disk, "free space", path, ::GetLastError());
    return static_cast<std::uint64_t>(available.QuadPart);
}

void WindowsPlatform::close_native(std::intptr_t native) noexcept
{
    ::CloseHandle(win::handle_of(native));
}

Result<std::size_t> WindowsPlatform::read(std::intptr_t native, std::span<std::byte> buffer)
{
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(win::handle_of(native), buffer.data(), wanted, &got, nullptr)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return std::size_t{0};
        return sys_error(keys::disk, "read", {}, error);
    }
    return static_cast<std::size_t>(got);
}

Status WindowsPlatform::write(std::intptr_t native, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(win::handle_of(native), bytes.data(), chunk, &done, nullptr))
            return sys_error(keys::disk, "write", {}, ::GetLastError());
        if (done == 0)
            return fail(keys::disk, "write: no progress");
        bytes = bytes.subspan(done);
    }
    return {};
}

Status WindowsPlatform::flush(std::intptr_t native)
{
    if (!::FlushFileBuffers(win::handle_of(native)))
        return sys_error(keys::disk, "flush", {}, ::GetLastError());
    return {};
}

Status WindowsPlatform::seek(std::intptr_t native, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
        return fail(keys::disk, "seek: offset out of range");
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(win::handle_of(native), distance, nullptr, FILE_BEGIN))
        return sys_error(keys::disk, "seek", {}, ::GetLastError());
    return {};
}

Result<FileInfo> WindowsPlatform::info(std::intptr_t native)
{
    FileInfo info;
    DWORD error = 0;
    if (!win::read_info(win::handle_of(native), info, error))
        return sys_error(keys::disk, "file information", {}, error);
    return info;
}

Status WindowsPlatform::flush_dir(const Path& folder)
{
    auto walk = walk_to("open folder", folder);
    if (!walk)
        return std::move(walk).error();
    DWORD error = 0;
    Owned handle(win::open_walked(*walk, GENERIC_READ | GENERIC_WRITE, share_all, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!handle.valid())
        return sys_error(keys::disk, "open folder", folder, error);
    KD_TRY(require_kind(handle.get(), Kind::directory, "open folder", folder));
    // NTFS writes a folder's entries to its journal on this flush; a file system that cannot flush a folder
    // (FAT) answers "invalid function" and keeps nothing more durable by it.
    if (!::FlushFileBuffers(handle.get())) {
        error = ::GetLastError();
        if (error != ERROR_INVALID_FUNCTION)
            return sys_error(keys::disk, "flush folder", folder, error);
    }
    return {};
}

Status WindowsPlatform::copy_mode(const Path&, std::intptr_t)
{
    // Any file can be started on Windows: there are no permission bits to carry over.
    return {};
}

Status WindowsPlatform::remove_open_file(const File& file)
{
    // The open file shares no deletion, so its name cannot have been moved or replaced while it was held:
    // the name still refers to this very file.
    DWORD error = 0;
    if (!mark_deleted(win::handle_of(file.native()), error))
        return sys_error(keys::disk, "remove", file.path(), error);
    return {};
}

Status WindowsPlatform::link_no_replace(const Path& from, const Path& to)
{
    const std::string what = "link " + from.string() + " to";
    auto source = walk_to(what, from);
    if (!source)
        return std::move(source).error();
    auto target = walk_to(what, to);
    if (!target)
        return std::move(target).error();
    FileInfo info;
    DWORD error = 0;
    Owned linked(win::open_walked(*source, FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, error));
    if (!linked.valid())
        return sys_error(keys::disk, what, to, error);
    if (!win::read_info(linked.get(), info, error))
        return sys_error(keys::disk, what, to, error);
    if (info.kind != Kind::file)
        return fail(keys::unsafePath, what + " " + to.string() + ": the source is not a regular file");
    if (!::CreateHardLinkW(target->target.c_str(), source->target.c_str(), nullptr))
        return sys_error(keys::disk, what, to, ::GetLastError());
    return {};
}

Status WindowsPlatform::flush_files(std::span<const std::intptr_t> natives)
{
    // Windows has no flush of a whole volume for an ordinary user; each file is flushed, which needs a
    // handle with write access (create_new, open_to_flush).
    for (std::intptr_t native : natives)
        KD_TRY(flush(native));
    return {};
}

void WindowsPlatform::start_writeback(std::intptr_t) noexcept
{
    // Windows has no call that starts writing a file back without waiting for the disk.
}

Result<File> WindowsPlatform::open_to_flush(const Path& path)
{
    auto walk = walk_to("open to flush", path);
    if (!walk)
        return std::move(walk).error();
    // Write access is what FlushFileBuffers asks for; nothing is written through this handle. It shares
    // everything, yet fails while the file is held by an open_read handle, which denies writing.
    DWORD error = 0;
    Owned file(win::open_walked(*walk, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, error));
    if (!file.valid())
        return open_error("open to flush", path, walk->target, error);
    KD_TRY(require_kind(file.get(), Kind::file, "open to flush", path));
    return File(Handle(win::native_of(file.release())), path);
}

} // namespace kd::platform
