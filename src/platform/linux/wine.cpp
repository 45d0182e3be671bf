#include "platform/linux/wine.h"

#include "common/text_keys.h"
#include "platform/linux/lookup.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

bool parse_hex(std::string_view text, unsigned& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc{} && end == text.data() + text.size();
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
bool maps_line_holds(std::string_view line, std::uint64_t device, std::uint64_t inode)
{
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
    if (ec != std::errc{} || node != inode || node == 0)
        return false;
    std::size_t colon = fields[3].find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || !parse_hex(fields[3].substr(0, colon), major)
        || !parse_hex(fields[3].substr(colon + 1), minor))
        return false;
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

bool descriptors_hold(std::uint32_t pid, std::uint64_t device, std::uint64_t inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return false;
    DIR* dir = ::fdopendir(dirfd);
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
        if (::fstatat(dirfd, item->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

} // namespace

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
        if (process_holds(pid, device, inode))
            return Opened::yes;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            if (::poll(&entry, 1, step_ms) > 0)
                return process_holds(pid, device, inode) ? Opened::yes : Opened::ended;
        } else {
            siginfo_t info{};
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

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Every descriptor of the launcher is close-on-exec; the tool gets only its three standard streams.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(keys::disk, "start " + program + ": " + std::strerror(error));
    output_write = lookup::Fd();

    ToolRun run;
    bool too_long = false;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd entry{output_read.get(), POLLIN, 0};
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
        if (run.output.size() + static_cast<std::size_t>(n) > max_output) {
            too_long = true;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (timed_out || too_long)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return fail(keys::disk, program + " did not end in time");
    if (too_long)
        return fail(keys::disk, program + " wrote more than expected");
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace kd::platform::wine
