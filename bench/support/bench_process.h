#pragma once

#include <chrono>
#include <cstdint>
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
// the null device when quiet. On Windows peak_bytes is the child's own peak working set. None when the program cannot be started.
std::optional<RunCost> run_measured(const std::vector<std::string>& argv, bool quiet);

// This program's own executable.
std::filesystem::path self_executable();

// This process's id, to name scratch folders of its own.
unsigned long process_id();

// Whether the peer programs (curl, openssl, sha256sum, sync) run beside this build: they do on Linux; the
// Windows build under Wine measures the launcher alone and the Linux run of the same benchmark has the peers.
bool peers_here();

// Writes back every dirty page of the machine (sync); nothing where the peers do not run.
bool settle_disks();

// Installs the operating system's platform layer for the launcher code a benchmark runs.
void install_native_platform();

// The largest resident set of this process so far (bytes).
std::uint64_t peak_resident_bytes();

} // namespace kd::bench
