#include "host_process.h"

#include "bench_process.h"
#include "support/http_server.h"

namespace kd::bench::transfer_bench {

// Windows has no fork: the host runs on its own threads in this process, which only waits while a fetch
// process runs, so the fetch's figures are still its own.
struct HostProcess::State {
    test::HttpServer server;
};

HostProcess::HostProcess(std::vector<Blob>& blobs) : m_state(std::make_unique<State>())
{
    for (auto& blob : blobs)
        m_state->server.put("/updates/blobs/" + blob.entry.sha256, std::move(blob.bytes));
}

HostProcess::~HostProcess() = default;

std::string HostProcess::base() const
{
    return m_state->server.base_url() + "/updates";
}

Measure run_process(std::vector<std::string> args)
{
    Measure m;
    auto cost = run_measured(args, false);
    if (!cost) {
        m.outcome = args.front() + " cannot be started";
        return m;
    }
    m.seconds = std::chrono::duration<double>(cost->wall).count();
    m.cpu = std::chrono::duration<double>(cost->cpu).count();
    m.peak_mib = static_cast<double>(cost->peak_bytes) / 1'048'576;
    m.outcome = cost->exit_code == 0 ? "ok" : "exit status " + std::to_string(cost->exit_code);
    return m;
}

} // namespace kd::bench::transfer_bench
