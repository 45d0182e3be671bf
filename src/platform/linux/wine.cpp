/*
 * Finds the processes that hold a given file by scanning /proc, waits for a child to take hold of
 * one, and runs a tool with its output captured. Files are matched by device and inode, so the
 * name a process used does not matter. process_holds is the shared test: processes_holding applies
 * it to the numeric entries of /proc, and wait_until_held repeats it until a deadline. run_tool
 * stands apart: it forks, learns through a pipe whether the exec worked, drains the output and
 * then reaps the child.
 */
#include "platform/linux/wine.h"

#include "common/text_keys.h"
#include "platform/linux/lookup.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd::platform::wine {

namespace {

// Reads a whole /proc file; empty when it cannot be read (the process ended, or is another user's).
std::string read_proc_file(const std::string& path)
{
    lookup::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    std::string text;
    char buffer[16384];
    // The length is not known beforehand, so it reads until a read returns 0. An error midway
    // keeps the text gathered so far.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The whole text must be hexadecimal digits: "fd" gives 253, while "" and "0x1f" fail, the latter
// because parsing stops at the x.
bool parse_hex(std::string_view text, unsigned& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc{} && end == text.data() + text.size();
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
bool maps_line_holds(std::string_view line, std::uint64_t device, std::uint64_t inode)
{
    // Only the first five fields are cut out, so blanks in the path do no harm. For "7f00-7f10
    // r-xp 00000000 08:01 1234 /a b", fields[3] is "08:01" and fields[4] is "1234".
    std::string_view fields[5];
    for (auto& field : fields) {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        std::size_t space = line.find(' ');
        field = line.substr(0, space);
        line = space == std::string_view::npos ? std::string_view() : line.substr(space);
    }
    std::uint64_t node = 0;
    auto [end, ec] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), node);
    // Anonymous mappings carry inode 0, so 0 must never count as a match.
    if (ec != std::errc{} || node != inode || node == 0)
        return false;
    std::size_t colon = fields[3].find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || !parse_hex(fields[3].substr(0, colon), major)
        || !parse_hex(fields[3].substr(colon + 1), minor))
        return false;
    // The two numbers are packed the way st_dev holds them: "08:01" becomes 0x801.
    return makedev(major, minor) == device;
}

bool maps_hold(std::uint32_t pid, std::uint64_t device, std::uint64_t inode)
{
    const std::string maps = read_proc_file("/proc/" + std::to_string(pid) + "/maps");
    std::string_view rest = maps;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        if (maps_line_holds(rest.substr(0, end), device, inode))
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Checks the open descriptors, which covers a file that is open but not mapped. A folder that
// cannot be opened counts as not holding the file.
bool descriptors_hold(std::uint32_t pid, std::uint64_t device, std::uint64_t inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return false;
    DIR* dir = ::fdopendir(dirfd);
    // A successful fdopendir takes over dirfd and closedir then closes it, so it is closed by hand
    // only on failure.
    if (!dir) {
        ::close(dirfd);
        return false;
    }
    bool held = false;
    while (dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.')
            continue;
        // The entry is a link to the open file itself: stat follows it to that file, whatever its name.
        struct stat st {};
        // A descriptor closed since it was listed makes fstatat fail and is passed over.
        if (::fstatat(dirfd, item->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

} // namespace

// Both looks are needed: a mapping stays after its descriptor is closed, and an open file need not
// be mapped. A process that cannot be read yields false.
bool process_holds(std::uint32_t pid, std::uint64_t device, std::uint64_t inode)
{
    return maps_hold(pid, device, inode) || descriptors_hold(pid, device, inode);
}

std::vector<std::uint32_t> processes_holding(std::uint64_t device, std::uint64_t inode, std::uint32_t self)
{
    std::vector<std::uint32_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* item = ::readdir(proc)) {
        std::string_view name = item->d_name;
        std::uint32_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number, which keeps "1234" and drops "self" and "sys".
        if (ec != std::errc{} || end != name.data() + name.size() || pid == 0 || pid == self)
            continue;
        if (process_holds(pid, device, inode))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

Opened wait_until_held(std::uint32_t pid, int pidfd, std::uint64_t device, std::uint64_t inode,
    std::chrono::milliseconds limit)
{
    // No event tells when a process maps a file: look again every few milliseconds, and wake at once
    // when the process ends.
    constexpr int step_ms = 5;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The test comes before the deadline check, so even a limit of zero gets one look.
        if (process_holds(pid, device, inode))
            return Opened::yes;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            // A pidfd becomes readable when its process ends, so this poll is both the pause and
            // the end test. A poll cut short by a signal just leads to another round.
            if (::poll(&entry, 1, step_ms) > 0)
                return process_holds(pid, device, inode) ? Opened::yes : Opened::ended;
        } else {
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped by the caller. With WNOHANG the call also
            // succeeds while the child still runs, and only si_pid staying 0 tells the two apart.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                return Opened::ended;
            ::poll(nullptr, 0, step_ms);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Opened::limit;
    }
}

Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::chrono::milliseconds limit, std::size_t max_output)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(keys::disk, std::string("pipe: ") + std::strerror(errno));
    lookup::Fd output_read(pipe_fds[0]);
    lookup::Fd output_write(pipe_fds[1]);

    // The pointers refer to the caller's strings without copying them, so those must stay
    // unchanged until the fork. execve needs the closing null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The tool gets its three standard streams and nothing else, not even a descriptor that a library of
    // another thread opened without close-on-exec. Everything is prepared before the fork; the child makes
    // only async-signal-safe calls.
    lookup::Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0)
        return fail(keys::disk, std::string("open /dev/null: ") + std::strerror(errno));
    struct rlimit limit_files {};
    // Bounds the fallback loop in the child: a limit of 1024 gives 1024, a huge one is cut to
    // 1048576, and an unlimited or unreadable one gives 65536.
    const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &limit_files) == 0 && limit_files.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit_files.rlim_cur, 1u << 20))
        : 1 << 16;
    // A failed exec reports its errno through this pipe, which the exec closes otherwise.
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0)
        return fail(keys::disk, std::string("pipe: ") + std::strerror(errno));
    lookup::Fd report_read(report_fds[0]);
    lookup::Fd report_write(report_fds[1]);
    const int null_in = null_fd.get();
    const int out = output_write.get();
    const int report = report_write.get();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The signal mask survives both fork and exec, so without this the tool would start with
        // the calling thread's blocked signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        if (::dup2(null_in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(null_in, 2) < 0)
            error = errno;
        // Every other descriptor closes at the exec (the report pipe's write end with it).
        if (error == 0 && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd <= highest_fd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (error == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            error = errno;
        }
        while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    if (pid < 0)
        return fail(keys::disk, "fork for " + program + ": " + std::strerror(errno));
    // The parent must drop its own write end first, or the read below would never see the end of
    // the pipe after a successful exec.
    report_write = lookup::Fd();
    int exec_error = 0;
    ssize_t got;
    do
        got = ::read(report_read.get(), &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    // A full int means the child failed before or at the exec; a successful exec closes the pipe
    // and the read returns 0. The failed child is reaped here, since nothing later will do it.
    if (got == sizeof exec_error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(keys::disk, "start " + program + ": " + std::strerror(exec_error));
    }
    // As with the report pipe, the output can only reach its end once the parent's write end is
    // gone.
    output_write = lookup::Fd();

    ToolRun run;
    bool too_long = false;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounding up turns 0.4 ms left into 1, so the loop neither gives up early nor spins on
        // polls of zero length.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd entry{output_read.get(), POLLIN, 0};
        // The cap keeps the cast to int in range. A longer limit is served in slices: 180000 ms
        // takes up to three.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(output_read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the tool (and whatever it left running) closed its output
        // Tested before appending, so the output never exceeds max_output: with 4000 bytes held
        // and a limit of 4096, a read of 96 fits and one of 97 stops the run.
        if (run.output.size() + static_cast<std::size_t>(n) > max_output) {
            too_long = true;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    // The output may end before the tool does (it closed it, or handed it on): the limit still holds.
    if (!timed_out && !too_long) {
        lookup::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            if (pidfd.get() < 0) {
                siginfo_t info{};
                // Used when no pidfd could be had. WNOWAIT keeps the exit status for the waitpid
                // below.
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                    break;
                ::poll(nullptr, 0, 5);
                continue;
            }
            pollfd entry{pidfd.get(), POLLIN, 0};
            int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready > 0)
                break;
        }
    }
    // The child has not been reaped yet, so its pid cannot have passed to another process.
    if (timed_out || too_long)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return fail(keys::disk, program + " did not end in time");
    if (too_long)
        return fail(keys::disk, program + " wrote more than expected");
    // An exit with 3 gives 3, and an end by signal 11 gives 139.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace kd::platform::wine
