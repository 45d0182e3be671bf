#include "platform/linux/linux_platform.h"

#include "common/text_keys.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kd::platform {

namespace {

std::string errno_text(int error)
{
    if (const char* text = ::strerrordesc_np(error))
        return text;
    return "errno " + std::to_string(error);
}

Error sys_error(TextKey key, std::string_view what, const Path& path, int error)
{
    std::string detail(what);
    if (!path.empty())
        detail += " " + path.string();
    detail += ": " + errno_text(error);
    return fail(key, std::move(detail));
}

// A link, or an object of another kind than asked for, is refused; everything else is a disk failure.
// ENXIO is what a socket, or a FIFO opened for writing without a reader, answers.
Error open_error(std::string_view what, const Path& path, int error)
{
    bool refused = error == ELOOP || error == ENOTDIR || error == EISDIR || error == ENXIO;
    return sys_error(refused ? keys::unsafePath : keys::disk, what, path, error);
}

// A trailing '/' makes the system follow a link at the last component even with lstat or O_NOFOLLOW, so
// it is dropped before any call that must not follow one.
std::string exact(const Path& path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Kind kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return Kind::link;
    if (S_ISREG(mode))
        return Kind::file;
    if (S_ISDIR(mode))
        return Kind::directory;
    return Kind::other;
}

// Attributes of dirfd/path with the given AT_ flags; 0 or the errno.
int stat_info(int dirfd, const char* path, int flags, FileInfo& out)
{
    struct statx sx {};
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out.kind = kind_of(sx.stx_mode);
        out.size = sx.stx_size;
        out.write_time = windows_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        // Without a birth time the change time is the closest the file system keeps.
        const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
        out.creation_time = windows_file_time(born.tv_sec, born.tv_nsec);
        out.links = sx.stx_nlink;
        out.read_only = (sx.stx_mode & S_IWUSR) == 0;
        return 0;
    }
    if (errno != ENOSYS)
        return errno;
    struct stat st {};
    if (::fstatat(dirfd, path, &st, flags) != 0)
        return errno;
    out.kind = kind_of(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.write_time = windows_file_time(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    out.creation_time = windows_file_time(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
    out.links = st.st_nlink;
    out.read_only = (st.st_mode & S_IWUSR) == 0;
    return 0;
}

// Opens a path that must be a regular file. O_NONBLOCK keeps a FIFO from blocking the open; it is cleared
// once the descriptor is known to be a file.
Result<int> open_regular(const Path& path, int flags, mode_t mode, std::string_view what)
{
    int fd = ::open(exact(path).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0)
        return open_error(what, path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return sys_error(keys::disk, "fstat", path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(keys::unsafePath, std::string(what) + " " + path.string() + ": not a regular file");
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return sys_error(keys::disk, "fcntl", path, error);
    }
    return fd;
}

// The Windows error code that best names a failed process creation; 0 when none fits.
std::uint32_t windows_start_code(int error)
{
    switch (error) {
    case ENOENT:
        return 2; // file not found
    case ENOTDIR:
        return 3; // path not found
    case EACCES:
    case EPERM:
        return 5; // access denied
    case ENOMEM:
    case E2BIG:
        return 8; // not enough memory
    case ETXTBSY:
        return 32; // sharing violation
    case ENOEXEC:
        return 193; // not a valid application
    default:
        return 0;
    }
}

std::optional<std::string> read_link(const Path& path)
{
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::uint64_t windows_file_time(std::int64_t seconds, std::uint32_t nanoseconds)
{
    constexpr std::int64_t epoch_gap = 11'644'473'600; // seconds from 1601-01-01 to 1970-01-01
    constexpr std::int64_t max_seconds = static_cast<std::int64_t>(UINT64_MAX / 10'000'000) - epoch_gap - 1;
    if (seconds < -epoch_gap)
        return 0;
    if (seconds > max_seconds)
        seconds = max_seconds;
    return static_cast<std::uint64_t>(seconds + epoch_gap) * 10'000'000u + nanoseconds / 100u;
}

Result<FileInfo> LinuxPlatform::probe(const Path& path)
{
    FileInfo info;
    int error = stat_info(AT_FDCWD, exact(path).c_str(), AT_SYMLINK_NOFOLLOW, info);
    if (error == ENOENT || error == ENOTDIR)
        return FileInfo{};
    if (error != 0)
        return sys_error(keys::disk, "lstat", path, error);
    return info;
}

Result<Dir> LinuxPlatform::open_dir(const Path& path)
{
    int fd = ::open(exact(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return open_error("open folder", path, errno);
    return Dir{Handle(fd), path};
}

Status LinuxPlatform::create_dir(const Path& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return sys_error(keys::disk, "mkdir", path, errno);
    return {};
}

Result<File> LinuxPlatform::open_read(const Path& path)
{
    auto fd = open_regular(path, O_RDONLY, 0, "open");
    if (!fd)
        return std::move(fd).error();
    return File(Handle(*fd), path);
}

Result<File> LinuxPlatform::create_new(const Path& path)
{
    // O_EXCL also refuses a link at the path, dangling or not.
    int fd = ::open(exact(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return sys_error(keys::disk, "create", path, errno);
    return File(Handle(fd), path);
}

Result<File> LinuxPlatform::create_or_truncate(const Path& path)
{
    // Truncated only once known to be a regular file, so a device or FIFO at the path is left alone.
    auto fd = open_regular(path, O_WRONLY | O_CREAT, 0666, "create");
    if (!fd)
        return std::move(fd).error();
    File file(Handle(*fd), path);
    if (::ftruncate(*fd, 0) != 0)
        return sys_error(keys::disk, "truncate", path, errno);
    return file;
}

Result<File> LinuxPlatform::open_lock_file(const Path& path)
{
    auto fd = open_regular(path, O_RDWR | O_CREAT, 0600, "open lock");
    if (!fd)
        return std::move(fd).error();
    File file(Handle(*fd), path);
    // flock belongs to the open file description, so a second open in this process is refused too.
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0)
        return sys_error(keys::disk, "lock", path, errno);
    return file;
}

Status LinuxPlatform::rename_replace(const Path& from, const Path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return sys_error(keys::disk, "rename " + from.string() + " to", to, errno);
    return {};
}

Status LinuxPlatform::rename_no_replace(const Path& from, const Path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return sys_error(keys::disk, "rename " + from.string() + " to", to, errno);
    return {};
}

Status LinuxPlatform::remove_file(const Path& path)
{
    if (::unlink(path.c_str()) != 0)
        return sys_error(keys::disk, "unlink", path, errno);
    return {};
}

Status LinuxPlatform::remove_empty_dir(const Path& path)
{
    if (::rmdir(path.c_str()) != 0)
        return sys_error(keys::disk, "rmdir", path, errno);
    return {};
}

Result<std::vector<std::string>> LinuxPlatform::list_dir(const Path& path)
{
    int fd = ::open(exact(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return open_error("open folder", path, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return sys_error(keys::disk, "fdopendir", path, error);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* item = ::readdir(dir);
        if (!item)
            break;
        std::string_view name = item->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0)
        return sys_error(keys::disk, "readdir", path, error);
    return names;
}

Result<Path> LinuxPlatform::final_path(const Path& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return sys_error(keys::disk, "realpath", path, errno);
    Path result(resolved);
    std::free(resolved);
    return result;
}

Result<std::uint64_t> LinuxPlatform::free_space(const Path& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return sys_error(keys::disk, "statvfs", path, errno);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<Path> LinuxPlatform::executable_path()
{
    auto target = read_link("/proc/self/exe");
    if (!target)
        return sys_error(keys::disk, "readlink", "/proc/self/exe", errno);
    return Path(*target);
}

Result<Path> LinuxPlatform::temp_dir()
{
    if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/')
        return Path(*tmp);
    uid_t uid = ::geteuid();
    Path dir = "/tmp/kestrova-drulk-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return sys_error(keys::disk, "mkdir", dir, errno);
    // Someone else may have made the folder first: use it only when it is really ours and private.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return sys_error(keys::disk, "lstat", dir, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        return fail(keys::unsafePath, "temporary folder " + dir.string() + " is not private to this user");
    return dir;
}

std::optional<std::string> LinuxPlatform::env(const std::string& name)
{
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

std::vector<std::string> LinuxPlatform::command_line()
{
    std::vector<std::string> arguments;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return arguments;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::uint32_t LinuxPlatform::process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

unsigned LinuxPlatform::processor_count()
{
    for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int rc = ::sched_getaffinity(0, size, set);
        int error = errno;
        unsigned count = rc == 0 ? static_cast<unsigned>(CPU_COUNT_S(size, set)) : 0;
        CPU_FREE(set);
        if (rc == 0)
            return count;
        if (error != EINVAL)
            return 0;
    }
    return 0;
}

Result<Process> LinuxPlatform::start_process(const Path& executable, const Path& working_dir,
    std::uint32_t& error_code)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    return spawn(executable, working_dir, environment, error_code);
}

Result<Process> LinuxPlatform::spawn(const Path& executable, const Path& working_dir,
    const std::vector<std::string>& environment, std::uint32_t& error_code)
{
    error_code = 0;
    // The child changes its folder before exec, so a relative executable would be looked up there.
    std::error_code ec;
    Path program = executable.is_absolute() ? executable : std::filesystem::absolute(executable, ec);
    if (ec)
        return fail(keys::disk, "absolute path of " + executable.string() + ": " + ec.message());

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0)
        return sys_error(keys::disk, "posix_spawn_file_actions_init", {}, rc);
    if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return sys_error(keys::disk, "posix_spawnattr_init", {}, rc);
    }
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup()
        {
            ::posix_spawn_file_actions_destroy(actions);
            ::posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    // Standard streams stay; every other descriptor is closed even if one lacks close-on-exec. The game
    // starts with default signal handling, as a new process would on Windows.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = ::posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        return sys_error(keys::disk, "posix_spawn set-up for", program, rc);

    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    if (rc != 0) {
        error_code = windows_start_code(rc);
        return sys_error(keys::disk, "start", program, rc);
    }
    Process process;
    process.pid = static_cast<std::uint32_t>(pid);
    // A pidfd is close-on-exec by default; without one the process is still waited for by its id.
    long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0)
        process.handle = Handle(static_cast<std::intptr_t>(pidfd));
    return process;
}

Result<int> LinuxPlatform::wait_process(Process& process)
{
    if (process.pid == 0)
        return fail(keys::disk, "wait: no process");
    int status = 0;
    for (;;) {
        pid_t rc = ::waitpid(static_cast<pid_t>(process.pid), &status, 0);
        if (rc >= 0)
            break;
        if (errno != EINTR)
            return sys_error(keys::disk, "waitpid " + std::to_string(process.pid), {}, errno);
    }
    process.handle.reset();
    process.pid = 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Killed by a signal: a nonzero code in the shell's convention.
    return 128 + WTERMSIG(status);
}

Result<std::vector<ProcessEntry>> LinuxPlatform::process_list()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return sys_error(keys::disk, "opendir", "/proc", errno);
    std::vector<ProcessEntry> entries;
    while (dirent* item = ::readdir(proc)) {
        std::string_view name = item->d_name;
        std::uint32_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || end != name.data() + name.size() || pid == 0)
            continue;
        // Kernel threads have no image, and other users' processes may not be readable: both are skipped.
        auto image = read_link(Path("/proc") / std::string(name) / "exe");
        if (!image)
            continue;
        entries.push_back({pid, Path(*image)});
    }
    ::closedir(proc);
    return entries;
}

void LinuxPlatform::close_native(std::intptr_t native) noexcept
{
    // The descriptor is gone after close even when it reports EINTR; retrying could close another one.
    ::close(static_cast<int>(native));
}

Result<std::size_t> LinuxPlatform::read(std::intptr_t native, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t n = ::read(static_cast<int>(native), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return sys_error(keys::disk, "read", {}, errno);
    }
}

Status LinuxPlatform::write(std::intptr_t native, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(static_cast<int>(native), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return sys_error(keys::disk, "write", {}, errno);
        }
        if (n == 0)
            return fail(keys::disk, "write: no progress");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status LinuxPlatform::flush(std::intptr_t native)
{
    if (::fsync(static_cast<int>(native)) != 0)
        return sys_error(keys::disk, "fsync", {}, errno);
    return {};
}

Status LinuxPlatform::seek(std::intptr_t native, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return fail(keys::disk, "seek: offset out of range");
    if (::lseek(static_cast<int>(native), static_cast<off_t>(offset), SEEK_SET) < 0)
        return sys_error(keys::disk, "lseek", {}, errno);
    return {};
}

Result<FileInfo> LinuxPlatform::info(std::intptr_t native)
{
    FileInfo info;
    if (int error = stat_info(static_cast<int>(native), "", AT_EMPTY_PATH, info); error != 0)
        return sys_error(keys::disk, "fstat", {}, error);
    return info;
}

Status LinuxPlatform::flush_dir(const Path& folder)
{
    int fd = ::open(exact(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return open_error("open folder", folder, errno);
    Handle owner(fd);
    if (::fsync(fd) != 0)
        return sys_error(keys::disk, "fsync", folder, errno);
    return {};
}

Status LinuxPlatform::copy_mode(const Path& source, std::intptr_t target)
{
    struct stat st {};
    if (::lstat(exact(source).c_str(), &st) != 0)
        return sys_error(keys::disk, "lstat", source, errno);
    if (!S_ISREG(st.st_mode))
        return fail(keys::unsafePath, source.string() + ": not a regular file");
    // Only the permission bits: set-user-id and the like are never carried over to a new file.
    if (::fchmod(static_cast<int>(target), st.st_mode & 0777) != 0)
        return sys_error(keys::disk, "fchmod", {}, errno);
    return {};
}

Status LinuxPlatform::remove_open_file(const File& file)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(static_cast<int>(file.native()), &opened) != 0)
        return sys_error(keys::disk, "fstat", file.path(), errno);
    if (::lstat(exact(file.path()).c_str(), &named) != 0)
        return sys_error(keys::disk, "lstat", file.path(), errno);
    // Another file may have taken the name since the open: that one is left alone.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return fail(keys::disk, file.path().string() + ": the name now refers to another file");
    if (::unlink(exact(file.path()).c_str()) != 0)
        return sys_error(keys::disk, "unlink", file.path(), errno);
    return {};
}

Status LinuxPlatform::link_no_replace(const Path& from, const Path& to)
{
    if (::linkat(AT_FDCWD, exact(from).c_str(), AT_FDCWD, exact(to).c_str(), 0) != 0)
        return sys_error(keys::disk, "link " + from.string() + " to", to, errno);
    return {};
}

} // namespace kd::platform
