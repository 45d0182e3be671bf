#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kd::test {

// Makes this test process the reaper of its orphaned descendants, so that a program a child started
// (a restarted build) becomes this process's child once that child ends and can be waited for.
void adopt_orphans();

// Processes started by a test in a process group of their own, with pipes to their standard input and
// output. Whatever the test's outcome, the destructor kills the group and every process that ended up
// as a child of this one (orphans included, see adopt_orphans) and collects them all.
class ChildGroup {
public:
    ChildGroup() = default;
    ~ChildGroup();
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    // Starts program with arguments (program path first) and the environment given as "NAME=value"
    // texts, in folder. Its standard error is the test's. Answers its process id, or -1.
    pid_t start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment, const std::filesystem::path& folder);

    // The next line of the group's standard output, without its line feed; none at its end or when
    // nothing came within the limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Ends the group's standard input.
    void close_input();

    // Kills the group and every child of this process, and collects them.
    void end_all();

private:
    pid_t m_group = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

// The exit code of a child of this process once it ended within the limit (128 + the signal when a
// signal ended it); none when it still runs.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit);

// The arguments of a running process (program first), empty when it is gone.
std::vector<std::string> process_arguments(pid_t pid);
// The processes whose arguments after the program are exactly `arguments`.
std::vector<pid_t> processes_with_arguments(const std::vector<std::string>& arguments);
// Whether the process exists and has not ended (a process that ended but was not collected is gone).
bool process_alive(pid_t pid);

} // namespace kd::test
