#pragma once

#include "game/entry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What differs between the Linux and the Windows build of the transfer benchmark: where its loopback host
// runs and how a fetch process is measured.
namespace kd::bench::transfer_bench {

struct Blob {
    game::Entry entry;
    std::string bytes; // dropped by this process once the host has them
};

struct Measure {
    double seconds = 0;
    double cpu = 0;
    double peak_mib = 0;
    std::uint64_t received = 0;
    std::string outcome; // "ok", a text key or what went wrong
    bool ok() const { return outcome == "ok"; }
};

// Starts a program, waits for it and takes its wall time, CPU time and peak memory.
Measure run_process(std::vector<std::string> args);

// The loopback host: it serves every blob at /updates/blobs/<sha256> for as long as it lives (a child
// process on Linux, threads of this process on Windows).
class HostProcess {
public:
    explicit HostProcess(std::vector<Blob>& blobs);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    std::string base() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kd::bench::transfer_bench
