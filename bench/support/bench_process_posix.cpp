/*
 * Spawns a program directly, waits for it with wait4 and turns the status and usage that call
 * returns into a RunCost. The wall clock spans both the spawn and the wait. peak_bytes stays 0
 * here; a phase process gets that figure about itself from peak_resident_bytes, which reads /proc.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/linux/linux_platform.h"

extern char** environ;

namespace kd::bench {

namespace {

std::chrono::nanoseconds to_duration(const timeval& value)
{
    return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
}

// Owns the file actions of one spawn.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

std::optional<RunCost> run_measured(const std::vector<std::string>& argv, bool quiet)
{
    // The pointers borrow the strings in argv, which must stay unchanged until the spawn returns.
    // argv needs at least one element, since front() is read below.
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    FileActions actions;
    if (quiet)
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool search = argv.front().find('/') == std::string::npos;
    int started = search ? posix_spawnp(&pid, pointers[0], actions.get(), nullptr, pointers.data(), environ)
                         : posix_spawn(&pid, pointers[0], actions.get(), nullptr, pointers.data(), environ);
    // The spawn calls return an error number instead of setting errno, so any nonzero value means
    // failure.
    if (started != 0)
        return std::nullopt;

    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    // A signal handled by this process can interrupt the wait; without the retry the child would
    // stay unreaped and its cost be lost.
    do
        waited = ::wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    RunCost cost;
    cost.wall = std::chrono::steady_clock::now() - start;
    // After a failed wait only wall is filled in; exit_code stays -1.
    if (waited != pid)
        return cost;
    cost.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.cpu = to_duration(usage.ru_utime) + to_duration(usage.ru_stime);
    return cost;
}

std::filesystem::path self_executable()
{
    return std::filesystem::read_symlink("/proc/self/exe");
}

unsigned long process_id()
{
    return static_cast<unsigned long>(::getpid());
}

bool peers_here()
{
    return true;
}

bool settle_disks()
{
    auto synced = run_measured({"sync"}, true);
    return synced && synced->exit_code == 0;
}

void install_native_platform()
{
    // Static, because the installed pointer must outlive this call.
    static platform::LinuxPlatform os;
    platform::install(&os);
}

// Measured here rather than by the parent: a child's rusage also counts the memory of the process that
// started it, which may hold the whole served release.
std::uint64_t peak_resident_bytes()
{
    // For "VmHWM: 2048 kB", substr(6) drops the label and stoull skips the blanks and stops at the
    // unit, giving 2097152 bytes.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024; // in kB
    }
    return 0;
}

} // namespace kd::bench
