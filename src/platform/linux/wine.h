#pragma once

#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the Linux platform needs to run Windows programs through Wine and to find a running one: which
// processes hold a file, waiting for a started process to open its program, and running Wine's own tools
// (the registry tool) with a captured output.
namespace kd::platform::wine {

// Whether the process has the file of this device and inode mapped or open (its image included).
bool process_holds(std::uint32_t pid, std::uint64_t device, std::uint64_t inode);

// Every process but `self` that holds the file.
std::vector<std::uint32_t> processes_holding(std::uint64_t device, std::uint64_t inode, std::uint32_t self);

// How waiting for a started process to open its program ended.
enum class Opened { yes, ended, limit };

// Waits until the process (a child of this one; pidfd may be -1) holds the file, has ended, or the limit
// has passed. An ended child is not reaped.
Opened wait_until_held(std::uint32_t pid, int pidfd, std::uint64_t device, std::uint64_t inode,
    std::chrono::milliseconds limit);

// A finished run of a tool: its exit code (128 + the signal when a signal ended it) and standard output.
struct ToolRun {
    int exit_code = 0;
    std::string output;
};

// Runs the program (an absolute path) with the arguments (argv[0] first) and the environment, standard
// input and error on /dev/null and its output captured (at most max_output bytes; more fails). Waits at most
// `limit` for its end, then kills it and fails. Fails with `disk` when it cannot be started.
Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment, std::chrono::milliseconds limit, std::size_t max_output);

} // namespace kd::platform::wine
