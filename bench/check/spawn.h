#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs one program to its end and measures what it cost, so that each benchmark phase is a process of its
// own: its peak memory is then its own, not the loopback host's that serves it.
namespace kd::bench {

struct RunCost {
    int exit_code = -1;           // -1 when it did not start or was ended by a signal
    std::chrono::nanoseconds wall{0};
    std::chrono::nanoseconds cpu{0}; // user and system time of the process
    // Its largest resident set, as the phase process reports it (0 for other programs: the rusage of a
    // child also counts the memory of the process that started it, so it is not taken from there).
    std::uint64_t peak_bytes = 0;
};

// Starts argv[0] (searched on PATH when it holds no '/') with argv, no shell; its standard output goes to
// /dev/null when quiet. None when the program cannot be started.
std::optional<RunCost> run_measured(const std::vector<std::string>& argv, bool quiet);

// This program's own executable.
std::filesystem::path self_executable();

} // namespace kd::bench
