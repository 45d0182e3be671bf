#include "host_process.h"

#include "support/http_server.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace kd::bench::transfer_bench {

namespace {

using Seconds = std::chrono::duration<double>;

double cpu_seconds(const rusage& usage)
{
    auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

} // namespace

// The loopback host in a child process: it serves every blob at /updates/blobs/<sha256> until this
// process closes the pipe it listens on.
struct HostProcess::State {
    pid_t pid = -1;
    int stop = -1;
    std::uint16_t port = 0;
};

HostProcess::HostProcess(std::vector<Blob>& blobs) : m_state(std::make_unique<State>())
{
    int port_pipe[2];
    int stop_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    m_state->pid = ::fork();
    if (m_state->pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (m_state->pid == 0) {
        ::close(port_pipe[0]);
        ::close(stop_pipe[1]);
        {
            test::HttpServer server;
            for (auto& blob : blobs)
                server.put("/updates/blobs/" + blob.entry.sha256, std::move(blob.bytes));
            std::uint16_t port = server.port();
            [[maybe_unused]] auto written = ::write(port_pipe[1], &port, sizeof port);
            ::close(port_pipe[1]);
            char ignored;
            while (::read(stop_pipe[0], &ignored, 1) > 0) {
            }
        }
        std::_Exit(0);
    }
    ::close(port_pipe[1]);
    ::close(stop_pipe[0]);
    m_state->stop = stop_pipe[1];
    if (::read(port_pipe[0], &m_state->port, sizeof m_state->port) != sizeof m_state->port) {
        std::fprintf(stderr, "the host did not start\n");
        std::exit(1);
    }
    ::close(port_pipe[0]);
}

HostProcess::~HostProcess()
{
    ::close(m_state->stop);
    int status = 0;
    ::waitpid(m_state->pid, &status, 0);
}

std::string HostProcess::base() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port) + "/updates";
}

// Starts a program, waits for it and takes its wall time, CPU time and peak memory (wait4).
Measure run_process(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child's peak starts from this process's own (the kernel carries it over at exec), so that one
    // is brought down to its present size first.
    std::ofstream("/proc/self/clear_refs") << "5";
    Measure m;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m.outcome = std::string(argv[0]) + " cannot be started";
        return m;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.seconds = Seconds(std::chrono::steady_clock::now() - started).count();
    m.cpu = cpu_seconds(usage);
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024; // KiB on Linux
    m.outcome = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "exit status " + std::to_string(WEXITSTATUS(status));
    return m;
}

} // namespace kd::bench::transfer_bench
