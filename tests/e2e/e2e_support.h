#pragma once

// What the end-to-end tests of the built program share: a run folder per launcher (its own HOME,
// temporary and XDG folders), processes in process groups of their own, and the descendants they leave.
// The test program is a child subreaper, so whatever the launcher starts (and leaves behind when it is
// killed) is reparented to it and can be seen, ended and reaped here.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kd::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs done() until it holds, waking on `wake` (a descriptor to poll, or -1) or every 20 ms; false after the
// timeout. Everything waited on here lives in another process (the X server, the launcher, its children).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout, int wake = -1);

// One launcher's folders: HOME, TMPDIR, XDG_RUNTIME_DIR (mode 0700), XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME, all below a fresh folder that is removed again on destruction.
class RunFolder {
public:
    explicit RunFolder(const std::string& label);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& root() const { return m_root; }
    fs::path temp() const { return m_root / "tmp"; }
    fs::path runtime() const { return m_root / "run"; }
    // The launcher's private temporary folder below TMPDIR.
    fs::path private_temp() const;
    // The process environment: this process's own, with the folders above and a tag naming the folder,
    // by which the launcher's descendants are recognised.
    std::vector<std::string> environment() const;

private:
    fs::path m_root;
};

// A process in a process group of its own; the whole group is killed and the process reaped on destruction.
class Process {
public:
    Process(std::vector<std::string> arguments, const std::vector<std::string>& environment);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    bool running();
    // The exit status (128 + signal when killed), or nullopt when still running after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill_group(int signal);
    void kill_process(int signal);

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<int> m_status;
};

// The processes alive now whose environment carries the run folder's tag (zombies count as gone).
std::vector<pid_t> tagged_processes(const RunFolder& run);
// Kills every tagged process and reaps every ended child of this process.
void end_tagged(const RunFolder& run);
// Reaps the children reparented to this process that have ended.
void reap_orphans();

// The command name (comm) and the proportional set size in KiB of a process.
std::string process_name(pid_t pid);
std::optional<long> pss_kib(pid_t pid);
// The direct children of a process.
std::vector<pid_t> children_of(pid_t pid);

// The names in a folder (empty when it does not exist).
std::vector<std::string> folder_names(const fs::path& folder);

} // namespace kd::e2e
