#include "platform/linux/linux_platform.h"

#include "common/text_keys.h"
#include "platform/linux/lookup.h"
#include "platform/linux/wine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; start_process copies the entries from
// it.
extern char** environ;

namespace kd::platform {

namespace {

std::string errno_text(int error)
{
    // The text is not translated, so details read the same in every locale. An unknown number
    // gives null and falls through to the plain number.
    if (const char* text = ::strerrordesc_np(error))
        return text;
    return "errno " + std::to_string(error);
}

// Builds details such as "mkdir /a: Permission denied". Operations on a descriptor pass an empty
// path, which is left out. The error is a parameter rather than read from errno here, because the
// posix_spawn functions return theirs and other callers must save it before cleaning up.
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

// Link can only come out when the mode was read without following links, as probe does. FIFOs,
// sockets and devices are all other.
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
        out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out.file_id = sx.stx_ino;
        out.change_time = windows_file_time(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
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
    out.device = st.st_dev;
    out.file_id = st.st_ino;
    out.change_time = windows_file_time(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
    return 0;
}

// The parent folder of a path, looked up without following links: a link on the way is `unsafePath`, any
// other failure of the lookup `disk` (or `unsafePath` too for the kinds open_error refuses, when `opening`).
Result<lookup::Parent> parent_of(std::string_view what, const Path& path, bool opening = false)
{
    lookup::Parent parent;
    int error = lookup::open_parent(path, parent);
    if (error == 0)
        return parent;
    if (opening)
        return open_error(what, path, error);
    return sys_error(error == ELOOP ? keys::unsafePath : keys::disk, what, path, error);
}

// Opens a path that must be a regular file. O_NONBLOCK keeps a FIFO from blocking the open; it is cleared
// once the descriptor is known to be a file.
Result<int> open_regular(const Path& path, int flags, mode_t mode, std::string_view what)
{
    auto parent = parent_of(what, path, true);
    if (!parent)
        return std::move(parent).error();
    int fd = ::openat(parent->folder.get(), parent->name.c_str(),
        flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0)
        return open_error(what, path, errno);
    lookup::Fd owner(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return sys_error(keys::disk, "fstat", path, errno);
    if (!S_ISREG(st.st_mode))
        return fail(keys::unsafePath, std::string(what) + " " + path.string() + ": not a regular file");
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return sys_error(keys::disk, "fcntl", path, errno);
    return owner.release();
}

// An existing real folder, opened for reading.
Result<int> open_folder(const Path& path, std::string_view what)
{
    auto parent = parent_of(what, path, true);
    if (!parent)
        return std::move(parent).error();
    int fd = ::openat(parent->folder.get(), parent->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return open_error(what, path, errno);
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
        // The caller still gets an Error with this code, so 0 alone does not mean that the start
        // succeeded.
        return 0;
    }
}

// readlink neither ends the text with a NUL nor says that it cut it, so a completely filled buffer
// counts as cut. A target of 256 bytes fills the first buffer and is read again with 512. Doubling
// ends once a buffer of 1 MiB has been filled too.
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

// Counts steps of 100 ns since 1601. For 1 second and 250 ns after 1970 that is (1 + 11644473600)
// * 10000000 + 2 = 116444736010000002. Times before 1601 become 0 and times too late to fit are
// held at the largest whole second allowed.
std::uint64_t windows_file_time(std::int64_t seconds, std::uint32_t nanoseconds)
{
    constexpr std::int64_t epoch_gap = 11'644'473'600; // seconds from 1601-01-01 to 1970-01-01
    // The extra second taken off leaves room for the nanosecond part; without it the final
    // addition could pass UINT64_MAX and wrap.
    constexpr std::int64_t max_seconds = static_cast<std::int64_t>(UINT64_MAX / 10'000'000) - epoch_gap - 1;
    if (seconds < -epoch_gap)
        return 0;
    if (seconds > max_seconds)
        seconds = max_seconds;
    return static_cast<std::uint64_t>(seconds + epoch_gap) * 10'000'000u + nanoseconds / 100u;
}

Result<FileInfo> LinuxPlatform::probe(const Path& path)
{
    lookup::Parent parent;
    int error = lookup::open_parent(path, parent);
    if (error == 0) {
        FileInfo info;
        error = stat_info(parent.folder.get(), parent.name.c_str(), AT_SYMLINK_NOFOLLOW, info);
        if (error == 0)
            return info;
    }
    if (error == ENOENT || error == ENOTDIR)
        return FileInfo{};
    return sys_error(error == ELOOP ? keys::unsafePath : keys::disk, "lstat", path, error);
}

Result<Dir> LinuxPlatform::open_dir(const Path& path)
{
    auto fd = open_folder(path, "open folder");
    if (!fd)
        return std::move(fd).error();
    return Dir{Handle(*fd), path};
}

Status LinuxPlatform::create_dir(const Path& path)
{
    auto parent = parent_of("mkdir", path);
    if (!parent)
        return std::move(parent).error();
    if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) != 0)
        return sys_error(keys::disk, "mkdir", path, errno);
    return {};
}

Result<File> LinuxPlatform::open_read(const Path& path)
{
    // Opening a folder with O_RDONLY succeeds on Linux, so it is the type check in open_regular
    // that refuses one here.
    auto fd = open_regular(path, O_RDONLY, 0, "open");
    if (!fd)
        return std::move(fd).error();
    return File(Handle(*fd), path);
}

Result<File> LinuxPlatform::create_new(const Path& path)
{
    auto parent = parent_of("create", path);
    if (!parent)
        return std::move(parent).error();
    // O_EXCL also refuses a link at the path, dangling or not.
    int fd = ::openat(parent->folder.get(), parent->name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return sys_error(keys::disk, "create", path, errno);
    return File(Handle(fd), path);
}

Result<File> LinuxPlatform::open_lock_file(const Path& path)
{
    // The file is created when missing, and an existing one keeps its content. The lock is what
    // counts, not the file's presence, so a file left over from an earlier run does not block a
    // new lock.
    auto fd = open_regular(path, O_RDWR | O_CREAT, 0600, "open lock");
    if (!fd)
        return std::move(fd).error();
    File file(Handle(*fd), path);
    // flock belongs to the open file description, so a second open in this process is refused too.
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0)
        return sys_error(keys::disk, "lock", path, errno);
    // The lock lasts as long as the open descriptor, so the caller has to keep the File for as
    // long as it needs the lock. With LOCK_NB a lock held elsewhere is an immediate error, not a
    // wait.
    return file;
}

namespace {

// The parents of both paths of a rename or a link, each looked up without following links.
struct Ends {
    lookup::Parent from;
    lookup::Parent to;
};

Result<Ends> ends_of(const std::string& what, const Path& from, const Path& to)
{
    auto source = parent_of(what, from);
    if (!source)
        return std::move(source).error();
    auto target = parent_of(what, to);
    if (!target)
        return std::move(target).error();
    return Ends{std::move(*source), std::move(*target)};
}

bool names_a_program(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".exe";
}

// Where the launcher stands in for Windows, any file named ".exe" can be started; a file written anew has
// no execute bit here, so it gets one for each read bit when it is moved to such a name (the game client,
// fetched into a staging file and then put in place). Best effort: a file left as it was is reported by
// the start that needs it.
void allow_start(int folder, const std::string& name)
{
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode & 07777;
        const mode_t wanted = mode | ((mode & 0444) >> 2);
        if (wanted != mode)
            (void)::fchmod(fd, wanted);
    }
    ::close(fd);
}

Status rename_at(const Path& from, const Path& to, unsigned flags)
{
    const std::string what = "rename " + from.string() + " to";
    auto ends = ends_of(what, from, to);
    if (!ends)
        return std::move(ends).error();
    if (names_a_program(ends->to.name))
        allow_start(ends->from.folder.get(), ends->from.name);
    if (::renameat2(ends->from.folder.get(), ends->from.name.c_str(), ends->to.folder.get(), ends->to.name.c_str(),
            flags)
        != 0)
        return sys_error(keys::disk, what, to, errno);
    return {};
}

Status unlink_at(const Path& path, int flags, std::string_view what)
{
    auto parent = parent_of(what, path);
    if (!parent)
        return std::move(parent).error();
    if (::unlinkat(parent->folder.get(), parent->name.c_str(), flags) != 0)
        return sys_error(keys::disk, what, path, errno);
    return {};
}

} // namespace

Status LinuxPlatform::rename_replace(const Path& from, const Path& to)
{
    return rename_at(from, to, 0);
}

Status LinuxPlatform::rename_no_replace(const Path& from, const Path& to)
{
    return rename_at(from, to, RENAME_NOREPLACE);
}

Status LinuxPlatform::rename_open_file(File& file, const Path& to)
{
    KD_TRY(rename_at(file.path(), to, 0));
    file.set_path(to);
    return {};
}

bool LinuxPlatform::replaces_running_program() const
{
    // A running program's file is an ordinary inode: a rename over its name leaves the process its file.
    return true;
}

Status LinuxPlatform::remove_file(const Path& path)
{
    return unlink_at(path, 0, "unlink");
}

Status LinuxPlatform::remove_empty_dir(const Path& path)
{
    return unlink_at(path, AT_REMOVEDIR, "rmdir");
}

Result<std::vector<std::string>> LinuxPlatform::list_dir(const Path& path)
{
    auto fd = open_folder(path, "open folder");
    if (!fd)
        return std::move(fd).error();
    DIR* dir = ::fdopendir(*fd);
    if (!dir) {
        int error = errno;
        ::close(*fd);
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
    // Resolves every link and needs the path to exist. With a null buffer realpath allocates the
    // result by malloc, hence the free below.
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
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The cast makes the product 64 bits wide.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Status LinuxPlatform::flush_dir(const Path& folder)
{
    auto fd = open_folder(folder, "open folder");
    if (!fd)
        return std::move(fd).error();
    lookup::Fd owner(*fd);
    if (::fsync(*fd) != 0)
        return sys_error(keys::disk, "fsync", folder, errno);
    return {};
}

Result<File> LinuxPlatform::open_to_flush(const Path& path)
{
    // fsync and syncfs work on a descriptor opened for reading.
    return open_read(path);
}

void LinuxPlatform::start_writeback(std::intptr_t native) noexcept
{
    // Queues the dirty pages for writing and returns; a failure only means the later flush does it all.
    (void)::sync_file_range(static_cast<int>(native), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status LinuxPlatform::flush_files(std::span<const std::intptr_t> natives)
{
    if (natives.size() == 1)
        return flush(natives.front());
    // One syncfs per file system holding them: a single wait for the disk instead of one per file. (It also
    // flushes what others wrote there, which only costs time.)
    std::vector<dev_t> done;
    for (std::intptr_t native : natives) {
        struct stat st {};
        if (::fstat(static_cast<int>(native), &st) != 0)
            return sys_error(keys::disk, "fstat", {}, errno);
        if (std::find(done.begin(), done.end(), st.st_dev) != done.end())
            continue;
        if (::syncfs(static_cast<int>(native)) != 0)
            return sys_error(keys::disk, "syncfs", {}, errno);
        done.push_back(st.st_dev);
    }
    return {};
}

Result<Path> LinuxPlatform::executable_path()
{
    auto target = read_link("/proc/self/exe");
    if (!target)
        return sys_error(keys::disk, "readlink", "/proc/self/exe", errno);
    return Path(*target);
}

namespace {

// The folder `name` in base, created 0700 when missing, and only when it is a real folder of this user
// that nobody else may enter. The base is the user's own choice and may be reached through links; every
// later lookup below it refuses links, so it is named by its final path.
Result<Path> private_folder_in(LinuxPlatform& os, const Path& base, const std::string& name)
{
    auto resolved = os.final_path(base);
    if (!resolved)
        return std::move(resolved).error();
    lookup::Fd parent(::open(resolved->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return sys_error(keys::disk, "open folder", *resolved, errno);
    const Path dir = *resolved / name;
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return sys_error(keys::disk, "mkdir", dir, errno);
    lookup::Fd own(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.get() < 0)
        return sys_error(keys::disk, "open temporary folder", dir, errno);
    struct stat st {};
    if (::fstat(own.get(), &st) != 0)
        return sys_error(keys::disk, "fstat", dir, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(keys::disk, "temporary folder " + dir.string() + " is not private to this user");
    return dir;
}

} // namespace

Result<Path> LinuxPlatform::temp_dir()
{
    std::string base = "/tmp";
    if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/')
        base = *tmp;
    // The folder below the base must be ours alone: in a shared base anyone could otherwise create or hold
    // the files the launcher expects there.
    const std::string name = "kestrova-drulk-" + std::to_string(::geteuid());
    auto shared = private_folder_in(*this, base, name);
    if (shared)
        return shared;
    // In a shared base another user can take the name first, and would deny the folder for good: then a
    // folder under one that only this user reaches, the runtime folder or else the cache folder.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
        if (auto own = private_folder_in(*this, *runtime, name))
            return own;
    }
    std::optional<Path> cache;
    if (auto home = env("XDG_CACHE_HOME"); home && home->starts_with('/'))
        cache = Path(*home);
    else if (auto user = env("HOME"); user && user->starts_with('/'))
        cache = Path(*user) / ".cache";
    if (cache) {
        (void)::mkdir(cache->c_str(), 0700);
        if (auto own = private_folder_in(*this, *cache, name))
            return own;
    }
    return shared;
}

std::optional<std::string> LinuxPlatform::env(const std::string& name)
{
    // A variable set to an empty text comes back as an empty string, which differs from nullopt
    // for an unset one. The text is copied because a later change of the environment may
    // invalidate the pointer.
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

std::vector<std::string> LinuxPlatform::command_line()
{
    std::vector<std::string> arguments;
    // The kernel lists the arguments here, so no main has to hand them over. If the file cannot be
    // opened the answer is an empty list.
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
    // A NUL ends each argument, so "a\0\0b\0" gives "a", an empty argument and "b". A last piece
    // without its NUL is still taken, up to the end of the text.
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

std::uint64_t LinuxPlatform::file_time_floor()
{
    // The clock the kernel stamps inodes from (a finer stamp, when it gives one, is never below it).
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || now.tv_sec < 0)
        return 0;
    return windows_file_time(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

unsigned LinuxPlatform::processor_count()
{
    // The kernel answers EINVAL when the set is smaller than its own CPU mask, so the size doubles
    // from 1024 up to 65536. The result counts the CPUs this thread may run on, which can be fewer
    // than the machine has; 0 means that it could not be found out.
    for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int rc = ::sched_getaffinity(0, size, set);
        // Taken before CPU_FREE, so that the EINVAL test below sees the error of
        // sched_getaffinity.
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

Result<Process> LinuxPlatform::start_process(const StartRequest& request, std::uint32_t& error_code)
{
    return spawn(request, environment(), error_code);
}

std::vector<std::string> LinuxPlatform::environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

namespace {

// What the child of spawn needs, prepared before the fork: after it only async-signal-safe calls are made.
struct ChildPlan {
    int program = -1;
    const char* runner = nullptr; // a Windows program's runner (Wine), started by its path with the program's
                                  // descriptor as an argument; nullptr: the program itself
    int working_dir = -1;
    int report = -1; // write end of the pipe that carries a failure's errno back
    const std::vector<std::intptr_t>* inherited = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    int highest_fd = 0; // for systems without close_range
};

[[noreturn]] void run_child(const ChildPlan& plan)
{
    // The program starts with default signal handling and no blocked signal, as a new process would on
    // Windows. (Every signal was blocked across the fork, so no handler of the launcher runs here.)
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int error = 0;
    if (::fchdir(plan.working_dir) != 0)
        error = errno;
    // Everything besides the standard streams closes at the exec, descriptors of other threads or libraries
    // without close-on-exec included; the program's own descriptor too, as the kernel has read it by then.
    if (error == 0 && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd <= plan.highest_fd; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (std::intptr_t fd : *plan.inherited) {
        if (error == 0 && ::fcntl(static_cast<int>(fd), F_SETFD, 0) != 0)
            error = errno;
    }
    if (error == 0) {
        if (plan.runner)
            ::execve(plan.runner, plan.argv, plan.envp);
        else
            ::execveat(plan.program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
        error = errno;
    }
    while (::write(plan.report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The errno the child reported, or 0 once the exec closed the pipe without a word.
int child_outcome(int report)
{
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        ssize_t n = ::read(report, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof error ? error : 0;
}

// Whether the open file is a Windows program: a PE image, which begins with "MZ".
bool is_windows_program(int fd)
{
    char magic[2] = {};
    ssize_t n;
    do
        n = ::pread(fd, magic, sizeof magic, 0);
    while (n < 0 && errno == EINTR);
    return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// The same file with the same size and data-modification time.
bool same_data(const FileInfo& a, const FileInfo& b)
{
    return a.kind == b.kind && a.device == b.device && a.file_id == b.file_id && a.size == b.size
        && a.write_time == b.write_time;
}

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

Result<Path> LinuxPlatform::wine_command()
{
    const std::string setting = env(std::string(wine_setting)).value_or("");
    const std::string command = setting.empty() ? "wine" : setting;
    if (command.find('/') != std::string::npos) {
        std::error_code error;
        Path path = std::filesystem::absolute(command, error);
        if (!error && is_executable_file(path.string()))
            return path;
        return fail(keys::disk, "Wine is missing: " + command + " (the " + std::string(wine_setting)
                + " setting) is not an executable file");
    }
    // Only absolute folders of the search path: an empty or relative entry would depend on the folder
    // the launcher happens to run in.
    const std::string search = env("PATH").value_or("");
    for (std::size_t start = 0; start <= search.size();) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        std::string folder = search.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        std::string candidate = folder + "/" + command;
        if (is_executable_file(candidate))
            return Path(candidate);
    }
    return fail(keys::disk, "Wine is missing: no " + command + " command on PATH (install Wine or set "
            + std::string(wine_setting) + " to the Wine command)");
}

Result<Process> LinuxPlatform::spawn(const StartRequest& request, const std::vector<std::string>& environment,
    std::uint32_t& error_code)
{
    error_code = 0;
    const Path& program = request.program.path();
    if (!request.program.valid())
        return fail(keys::disk, "start " + program.string() + ": the program is not open");
    auto working_dir = open_folder(request.working_dir, "open working folder");
    if (!working_dir)
        return std::move(working_dir).error();
    lookup::Fd working_owner(*working_dir);

    // The open file must still be the one that was checked, unchanged. A native program starts from the
    // open file itself, so its name may have gone meanwhile (which changes only the change time); a Windows
    // program starts by its name, which must still be this file, so every attribute counts.
    const bool windows = is_windows_program(static_cast<int>(request.program.native()));
    auto opened = LinuxPlatform::info(request.program.native());
    if (!opened)
        return fail(keys::disk, "start " + program.string() + ": " + opened.error().detail);
    auto still_checked = [&](const FileInfo& now) {
        if (!request.checked)
            return true;
        return windows ? same_file_unchanged(now, *request.checked) : same_data(now, *request.checked);
    };
    if (!still_checked(*opened))
        return fail(keys::disk, "start " + program.string() + ": the file changed after it was checked");

    // A Windows program runs through Wine under its own path, so that it finds its folder (the DLLs and
    // files beside it) from its module name; Wine opens that path itself. The path must name the open file
    // now, and again once Wine holds the file: the file Wine holds is then the open one, unchanged.
    std::vector<std::string> arguments;
    std::string runner;
    Path windows_path;
    if (windows) {
        auto wine = wine_command();
        if (!wine)
            return fail(keys::disk, "start " + program.string() + ": " + wine.error().detail);
        std::error_code absolute_error;
        windows_path = std::filesystem::absolute(program, absolute_error);
        if (absolute_error)
            return fail(keys::disk, "start " + program.string() + ": " + absolute_error.message());
        if (auto named = named_file_is(windows_path, *opened); !named)
            return std::move(named).error();
        runner = wine->string();
        arguments.push_back(runner);
        arguments.push_back(windows_path.string());
    } else {
        arguments.push_back(program.string());
    }
    const std::vector<std::intptr_t>& inherited = request.inherited;
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return sys_error(keys::disk, "pipe", {}, errno);
    lookup::Fd report_read(pipe_fds[0]);
    lookup::Fd report_write(pipe_fds[1]);

    ChildPlan plan;
    plan.program = static_cast<int>(request.program.native());
    plan.working_dir = working_owner.get();
    plan.report = report_write.get();
    plan.runner = runner.empty() ? nullptr : runner.c_str();
    plan.inherited = &inherited;
    plan.argv = argv.data();
    plan.envp = envp.data();
    struct rlimit limit {};
    plan.highest_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
        : 1 << 16;

    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0)
        run_child(plan);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return sys_error(keys::disk, "fork for", program, fork_error);

    report_write = lookup::Fd();
    if (int error = child_outcome(report_read.get()); error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error_code = windows_start_code(error);
        return sys_error(keys::disk, "start", program, error);
    }
    Process process;
    process.pid = static_cast<std::uint32_t>(pid);
    // A pidfd is close-on-exec by default; without one the process is still waited for by its id.
    long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0)
        process.handle = Handle(static_cast<std::intptr_t>(pidfd));
    if (!windows_path.empty()) {
        if (auto held = held_by_runner(process, windows_path, *opened); !held) {
            ::kill(pid, SIGKILL); // an ended child is not reaped yet: its id cannot name another process
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return fail(keys::disk, std::move(held).error().detail);
        }
    }
    // The program holds the file now (a native one from the exec on): a change since the check that
    // came in just before it is still refused.
    if (request.checked) {
        auto now = LinuxPlatform::info(request.program.native());
        if (!now || !still_checked(*now)) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return fail(keys::disk, "start " + program.string() + ": the file changed after it was checked");
        }
    }
    return process;
}

Status LinuxPlatform::named_file_is(const Path& path, const FileInfo& file)
{
    auto named = LinuxPlatform::probe(path);
    if (!named)
        return fail(keys::disk, "start " + path.string() + ": " + named.error().detail);
    if (!same_file_unchanged(*named, file))
        return fail(keys::disk, "start " + path.string() + ": the path no longer names the checked file");
    return {};
}

Status LinuxPlatform::held_by_runner(const Process& process, const Path& path, const FileInfo& file)
{
    auto outcome = wine::wait_until_held(process.pid, process.handle.valid() ? static_cast<int>(process.handle.native()) : -1,
        file.device, file.file_id, wine_open_limit);
    if (outcome == wine::Opened::ended)
        return fail(keys::disk, "start " + path.string() + ": Wine ended before it opened the program");
    if (outcome == wine::Opened::limit)
        return fail(keys::disk, "start " + path.string() + ": Wine did not open the program in time");
    return named_file_is(path, file);
}

Result<std::vector<std::uint32_t>> LinuxPlatform::processes_using(const Path& file)
{
    auto named = LinuxPlatform::probe(file);
    if (!named)
        return std::move(named).error();
    if (named->kind != Kind::file)
        return fail(keys::disk, "no file at " + file.string());
    return wine::processes_holding(named->device, named->file_id, static_cast<std::uint32_t>(::getpid()));
}

Result<int> LinuxPlatform::wait_process(Process& process)
{
    // waitpid with 0 would wait for any child in the caller's process group, so a Process already
    // waited for is turned away here.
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
    // Once waitpid has collected the child, the system may give its id to another process.
    // Clearing the pid keeps a second wait from reaching that one.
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
        // Only names that are a number from end to end are processes: "412" passes, while "self"
        // and "12a" do not.
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || end != name.data() + name.size() || pid == 0)
            continue;
        // Kernel threads have no image, and other users' processes may not be readable: both are skipped.
        auto image = read_link(Path("/proc") / std::string(name) / "exe");
        // A process that ends during the listing loses its link and is dropped here as well.
        if (!image)
            continue;
        entries.push_back({pid, Path(*image)});
    }
    ::closedir(proc);
    return entries;
}

Result<bool> LinuxPlatform::wait_process_exit(std::uint32_t pid, std::chrono::milliseconds limit)
{
    // Ids above the largest pid_t would wrap to negative numbers, which pidfd_open reads otherwise.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return fail(keys::disk, "open process " + std::to_string(pid) + ": no such process id");
    long opened = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (opened < 0)
        return sys_error(keys::disk, "open process " + std::to_string(pid), {}, errno);
    lookup::Fd pidfd(static_cast<int>(opened));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::milliseconds(0);
        pollfd entry{pidfd.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return sys_error(keys::disk, "wait for process " + std::to_string(pid), {}, errno);
    }
}

namespace {

void* run_body(void* body)
{
    try {
        (*static_cast<const std::function<void()>*>(body))();
    } catch (...) {
        // Never let the exception unwind into the thread library; the fatal-error handler sees it as current.
        std::terminate();
    }
    return nullptr;
}

} // namespace

Status LinuxPlatform::run_on_thread(std::size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        return sys_error(keys::disk, "thread attributes", {}, error);
    int error = ::pthread_attr_setstacksize(&attributes, std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    pthread_t thread{};
    if (error == 0)
        error = ::pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body));
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return sys_error(keys::disk, "create thread", {}, error);
    if (error = ::pthread_join(thread, nullptr); error != 0)
        return sys_error(keys::disk, "join thread", {}, error);
    return {};
}

void LinuxPlatform::close_native(std::intptr_t native) noexcept
{
    // The descriptor is gone after close even when it reports EINTR; retrying could close another one.
    ::close(static_cast<int>(native));
}

Result<std::size_t> LinuxPlatform::read(std::intptr_t native, std::span<std::byte> buffer)
{
    for (;;) {
        // May deliver fewer bytes than the buffer holds, and 0 at the end of the file, so a caller
        // that wants a full buffer has to call again. Only an interrupted call is repeated.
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
        // The system may take just a part: if 4 of 10 bytes are written, the next round offers the
        // other 6. After an error the earlier parts stay in the file. An empty span succeeds
        // without a call.
        ssize_t n = ::write(static_cast<int>(native), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return sys_error(keys::disk, "write", {}, errno);
        }
        // Repeating after a write of 0 bytes could loop forever.
        if (n == 0)
            return fail(keys::disk, "write: no progress");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status LinuxPlatform::flush(std::intptr_t native)
{
    // Waits until the file's data and attributes reach the device. The name in its folder is not
    // covered by this.
    if (::fsync(static_cast<int>(native)) != 0)
        return sys_error(keys::disk, "fsync", {}, errno);
    return {};
}

Status LinuxPlatform::seek(std::intptr_t native, std::uint64_t offset)
{
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return fail(keys::disk, "seek: offset out of range");
    if (::lseek(static_cast<int>(native), static_cast<off_t>(offset), SEEK_SET) < 0)
        return sys_error(keys::disk, "lseek", {}, errno);
    return {};
}

Result<FileInfo> LinuxPlatform::info(std::intptr_t native)
{
    FileInfo info;
    // The empty path with AT_EMPTY_PATH makes stat_info describe the descriptor itself, so the
    // answer holds even after the file was renamed or removed.
    if (int error = stat_info(static_cast<int>(native), "", AT_EMPTY_PATH, info); error != 0)
        return sys_error(keys::disk, "fstat", {}, error);
    return info;
}

Status LinuxPlatform::copy_mode(const Path& source, std::intptr_t target)
{
    auto parent = parent_of("lstat", source);
    if (!parent)
        return std::move(parent).error();
    struct stat st {};
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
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
    auto parent = parent_of("unlink", file.path());
    if (!parent)
        return std::move(parent).error();
    struct stat opened {};
    struct stat named {};
    if (::fstat(static_cast<int>(file.native()), &opened) != 0)
        return sys_error(keys::disk, "fstat", file.path(), errno);
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return sys_error(keys::disk, "lstat", file.path(), errno);
    // Another file may have taken the name since the open: that one is left alone.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return fail(keys::disk, file.path().string() + ": the name now refers to another file");
    if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0)
        return sys_error(keys::disk, "unlink", file.path(), errno);
    return {};
}

Status LinuxPlatform::link_no_replace(const Path& from, const Path& to)
{
    const std::string what = "link " + from.string() + " to";
    auto ends = ends_of(what, from, to);
    if (!ends)
        return std::move(ends).error();
    // No AT_SYMLINK_FOLLOW: a link at `from` is linked itself, never the file it names.
    if (::linkat(ends->from.folder.get(), ends->from.name.c_str(), ends->to.folder.get(), ends->to.name.c_str(), 0)
        != 0)
        return sys_error(keys::disk, what, to, errno);
    return {};
}

} // namespace kd::platform
