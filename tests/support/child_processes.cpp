/*
 * Runs child programs for a test over pipes, waits for them with a limit, and kills and collects
 * what is left. start puts the child in its own process group and keeps the parent's pipe ends,
 * which read_line, close_input and end_all then share. Processes the test did not start itself are
 * found by scanning /proc, where an unreadable entry reads as empty text and so counts as gone.
 * adopt_orphans has to run before a child ends for that child's own children to be collected here.
 */
#include "support/child_processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd::test {

namespace fs = std::filesystem;

namespace {

std::string read_proc(pid_t pid, const char* name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The fields of /proc/<pid>/stat after the program name: state first, parent second.
std::string stat_tail(pid_t pid)
{
    std::string text = read_proc(pid, "stat");
    // The program name stands in parentheses and may itself hold ')' or spaces, so the last ')'
    // ends it: "12 (a) b) S 7 1" gives "S 7 1".
    auto end = text.rfind(')');
    return end == std::string::npos || end + 2 > text.size() ? std::string() : text.substr(end + 2);
}

std::vector<pid_t> all_processes()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

std::vector<pid_t> own_children()
{
    std::vector<pid_t> children;
    const std::string parent = std::to_string(::getpid());
    for (pid_t pid : all_processes()) {
        std::string tail = stat_tail(pid);
        auto space = tail.find(' ');
        // The trailing space makes the whole number count: with parent 12, the tail "S 12 9"
        // matches and "S 123 9" does not.
        if (space != std::string::npos && tail.compare(space + 1, parent.size() + 1, parent + " ") == 0)
            children.push_back(pid);
    }
    return children;
}

// Takes a status from waitpid without WUNTRACED, so the child either exited or was ended by a
// signal; signal 9 gives 137.
int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

void adopt_orphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ChildGroup::~ChildGroup()
{
    end_all();
}

pid_t ChildGroup::start(const fs::path& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, const fs::path& folder)
{
    int input[2];
    int output[2];
    // dup2 clears the close-on-exec flag on its copies, so the program keeps only its standard
    // streams. A child that inherited the write end of its own input would never see that input
    // end.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return -1;
    }
    // Both arrays are built before fork, so the child allocates nothing between fork and execve.
    // They borrow the strings' memory and stay valid only while the vectors passed in do.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Should the test itself be killed, its children go with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        return -1;
    }
    // Set on both sides, so that neither a signal to the group nor the end of start waits for the child.
    ::setpgid(pid, pid);
    m_group = pid;
    m_input = input[1];
    m_output = output[0];
    return pid;
}

std::optional<std::string> ChildGroup::read_line(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered text comes first, so lines that arrived together are handed out one per call,
        // even after the output has ended or with a limit of zero.
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_output < 0)
            return std::nullopt;
        // Measured again on each round, so interrupted polls and partial lines do not extend the
        // limit. Less than a millisecond left rounds down to zero and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{m_output, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // End of output and read errors both close the pipe; the next round then answers none.
        // Text after the last line feed stays in the buffer and is not returned.
        if (n <= 0) {
            ::close(m_output);
            m_output = -1;
            continue;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildGroup::close_input()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

void ChildGroup::end_all()
{
    // A negative id addresses the whole group. Without the check, the unset value -1 would turn
    // into process 1.
    if (m_group > 0)
        ::kill(-m_group, SIGKILL);
    m_group = -1;
    // A child's own children come to this process when it ends (adopt_orphans), before it can be
    // collected: killing every child until none is left reaches them all.
    for (;;) {
        // Listed anew on each round, because collecting one child can bring in orphans that the
        // previous round could not see.
        for (pid_t child : own_children())
            ::kill(child, SIGKILL);
        int status = 0;
        // Waits for any child, not just the group's, and blocks until one ends. ECHILD means that
        // none is left; afterwards wait_child has nothing to collect and answers none.
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD)
            break;
    }
    close_input();
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit)
{
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The descriptor becomes readable when the process ends, which gives waitpid the time limit it
    // lacks. Without a descriptor the limit is not used: the child is checked once, without
    // blocking.
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        int polled;
        do
            polled = ::poll(&ended, 1, static_cast<int>(limit.count()));
        while (polled < 0 && errno == EINTR);
        ::close(pidfd);
        if (polled == 0)
            return std::nullopt;
    }
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got != pid)
        return std::nullopt;
    return exit_code(status);
}

std::vector<std::string> process_arguments(pid_t pid)
{
    std::string text = read_proc(pid, "cmdline");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends with a zero byte, and empty ones are kept: "a\0\0b\0" gives "a", "" and
    // "b".
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::vector<pid_t> processes_with_arguments(const std::vector<std::string>& arguments)
{
    std::vector<pid_t> found;
    for (pid_t pid : all_processes()) {
        std::vector<std::string> own = process_arguments(pid);
        // The extra one is the program itself, which is skipped in the comparison. The size test
        // comes first, so std::equal cannot run past the end of own.
        if (own.size() == arguments.size() + 1 && std::equal(arguments.begin(), arguments.end(), own.begin() + 1))
            found.push_back(pid);
    }
    return found;
}

bool process_alive(pid_t pid)
{
    // The first character is the state: 'Z' has ended but is not yet collected, 'X' is dead.
    std::string tail = stat_tail(pid);
    return !tail.empty() && tail[0] != 'Z' && tail[0] != 'X';
}

} // namespace kd::test
