/*
 * Starts programs for the end-to-end tests, waits on them, and finds and ends whatever they leave
 * running. A run's environment carries a tag that descendants inherit, and the /proc scans match
 * on it, so a process is found even after it has left its parent or its process group. Process
 * collects its own child's exit status, while reap_orphans collects the other ended children; the
 * set behind owned() keeps the two apart. Waiting goes through wait_until, which polls a
 * condition. A RunFolder has to outlive the processes using it, since its destructor deletes the
 * folders.
 */
#include "e2e/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <set>
#include <sstream>

extern char** environ;

namespace kd::e2e {

namespace {

const char* const tag_name = "KD_E2E_RUN";

// The children a Process owns: reaped by it alone, never by reap_orphans.
std::set<pid_t>& owned()
{
    // Filled by the Process constructor and emptied by Process::wait once the status is collected;
    // a pid left in here would keep reap_orphans off a later child that got the same number.
    static std::set<pid_t> pids;
    return pids;
}

// The children of a process, ended ones (zombies) included or not.
std::vector<pid_t> children(pid_t parent, bool with_zombies);

std::string read_whole(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, so a process that vanishes during a
    // /proc scan simply matches nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process's state letter from /proc/<pid>/stat ('\0' when gone).
char process_state(pid_t pid)
{
    const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the one that ends it: in "42 (a) b) S 1" the state is the S two places after it.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

std::vector<pid_t> all_processes()
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

} // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout, int wake)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The deadline is looked at only after done() has failed, so a timeout of 0 ms still tests
        // the condition once; Process::running relies on that.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Without a descriptor poll gets no entries and is a plain 20 ms sleep; with one, the 20
        // ms limit still catches changes the descriptor does not signal.
        pollfd entry{wake, POLLIN, 0};
        ::poll(&entry, wake >= 0 ? 1 : 0, 20);
    }
    return true;
}

RunFolder::RunFolder(const std::string& label)
{
    std::string pattern = (fs::temp_directory_path() / ("kd-e2e-" + label + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern becomes the root only
    // after the call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    m_root = pattern;
    for (const char* sub : {"home", "tmp", "run", "config", "data", "cache"})
        fs::create_directory(m_root / sub);
    // The mode create_directory gives depends on the umask; replacing it makes it exactly 0700.
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
}

RunFolder::~RunFolder()
{
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

fs::path RunFolder::private_temp() const
{
    return temp() / ("kestrova-drulk-" + std::to_string(::geteuid()));
}

std::vector<std::string> RunFolder::environment() const
{
    static const std::set<std::string> replaced{"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
        "XDG_DATA_HOME", "XDG_CACHE_HOME", tag_name};
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Inherited values are dropped rather than overridden later, because with two entries of
        // one name the program could read the old one.
        if (!replaced.count(text.substr(0, text.find('='))))
            result.push_back(text);
    }
    result.push_back("HOME=" + (m_root / "home").string());
    result.push_back("TMPDIR=" + temp().string());
    result.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    result.push_back("XDG_CONFIG_HOME=" + (m_root / "config").string());
    result.push_back("XDG_DATA_HOME=" + (m_root / "data").string());
    result.push_back("XDG_CACHE_HOME=" + (m_root / "cache").string());
    result.push_back(std::string(tag_name) + "=" + m_root.string());
    return result;
}

Process::Process(std::vector<std::string> arguments, const std::vector<std::string>& environment)
{
    // The pointers refer into the strings of arguments and env_copy, so neither may change before
    // the spawn call.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = environment;
    std::vector<char*> envp;
    for (auto& entry : env_copy)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is what
    // lets kill_group signal -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&m_pid, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    if (m_pid > 0) {
        owned().insert(m_pid);
        // A pidfd becomes readable when the process ends, which wakes wait at once; if the call
        // fails, -1 leaves wait with the 20 ms polling.
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    }
}

Process::~Process()
{
    kill_group(SIGKILL);
    (void)wait(10s);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool Process::running()
{
    // This also collects the status of a process that has ended, so a later wait returns the
    // stored value.
    return !wait(0ms).has_value();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    // A process that never started reports -1, and a collected one its stored status, since
    // waitpid can deliver it only once.
    if (m_pid <= 0 || m_status)
        return m_status ? m_status : std::optional<int>(-1);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout, m_pidfd);
    if (!ended)
        return std::nullopt;
    owned().erase(m_pid);
    // A process killed by SIGKILL (9) gives 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

void Process::kill_group(int signal)
{
    // Once the status is collected the kernel may give the pid to another process, so no signal is
    // sent after that.
    if (m_pid > 0 && !m_status)
        ::kill(-m_pid, signal);
}

void Process::kill_process(int signal)
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal);
}

std::vector<pid_t> tagged_processes(const RunFolder& run)
{
    const std::string tag = std::string(tag_name) + "=" + run.root().string();
    std::vector<pid_t> found;
    for (pid_t pid : all_processes()) {
        if (pid == ::getpid())
            continue;
        const std::string env = read_whole("/proc/" + std::to_string(pid) + "/environ");
        std::size_t start = 0;
        while (start < env.size()) {
            const std::size_t end = env.find('\0', start);
            // The whole entry is compared, so a root that merely begins with this one does not
            // match.
            if (env.compare(start, (end == std::string::npos ? env.size() : end) - start, tag) == 0) {
                const char state = process_state(pid);
                if (state != '\0' && state != 'Z' && state != 'X')
                    found.push_back(pid);
                break;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return found;
}

void end_tagged(const RunFolder& run)
{
    // A process may start another between the scan and the kill, so scanning repeats until one
    // finds nothing, for at most 50 rounds with waits of about 100 ms.
    for (int round = 0; round < 50; ++round) {
        const auto left = tagged_processes(run);
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
        reap_orphans();
        if (left.empty())
            return;
        wait_until([&] { return tagged_processes(run).empty(); }, 100ms);
    }
}

void reap_orphans()
{
    for (pid_t pid : children(::getpid(), true)) {
        int status = 0;
        if (!owned().count(pid))
            (void)::waitpid(pid, &status, WNOHANG);
    }
}

std::string process_name(pid_t pid)
{
    std::string name = read_whole("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

std::optional<long> pss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    // The colon keeps lines such as "Pss_Anon:" out; from "Pss:   1234 kB" stol skips the blanks
    // and stops at the unit, giving 1234.
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::stol(line.substr(4));
    return std::nullopt;
}

std::vector<pid_t> children_of(pid_t parent)
{
    return children(parent, false);
}

namespace {

std::vector<pid_t> children(pid_t parent, bool with_zombies)
{
    std::vector<pid_t> found;
    for (pid_t pid : all_processes()) {
        const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name come the state and the parent's pid: "42 (sh) S 17" reads as S and 17.
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && (with_zombies || state != 'Z'))
            found.push_back(pid);
    }
    return found;
}

} // namespace

std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing folder yields no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets callers compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kd::e2e
