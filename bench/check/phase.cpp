#include "phase.h"
#include "bench_process.h"

#include "common/build_data.h"
#include "flow/plan.h"
#include "flow/progress.h"
#include "updater/server_address.h"
#include "updater/transaction/update_client.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kd::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Segment {
    std::string label;
    Clock::duration time{};
};

// Cuts the time of one update_client call at every change of the stage word it reports. Reports come
// from the transfer's workers too, hence the lock-free shape: only the stage word is compared, and only
// the calling thread of a change of stage appends (the workers report only "download").
class StageTimes final : public flow::Progress {
public:
    void start(std::string call)
    {
        m_call = std::move(call);
        m_stage = "prepare";
        m_since = m_item_since = Clock::now();
    }

    void report(std::string_view stage, std::uint64_t, std::uint64_t, std::string_view current) override
    {
        std::lock_guard lock(m_mutex);
        // The walk reports each file before it looks at it: the time up to the next report is that file's.
        // Files under system/ are hashed whatever the cache says, so their share is shown apart.
        if (m_stage == "checking")
            (m_item_is_system ? m_system_time : m_other_time) += Clock::now() - m_item_since;
        m_item_since = Clock::now();
        m_item_is_system = current.starts_with("system/");
        if (stage == m_stage)
            return;
        cut();
        m_stage = std::string(stage);
    }

    void add_downloaded_bytes(std::uint64_t) override { }
    Status wait_if_paused() override { return {}; }

    // The time after the last report: markers, the caches, pruning.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        cut();
        m_stage = "finish";
        cut();
    }

    const std::vector<Segment>& segments() const { return m_segments; }

private:
    void cut()
    {
        auto now = Clock::now();
        if (m_stage == "checking") {
            m_other_time += now - m_item_since;
            m_segments.push_back({m_call + ": checking", now - m_since});
            m_segments.push_back({m_call + ":   files under system/", m_system_time});
            m_segments.push_back({m_call + ":   other files", m_other_time});
            m_system_time = m_other_time = {};
        } else {
            m_segments.push_back({m_call + ": " + m_stage, now - m_since});
        }
        m_since = now;
        m_item_since = now;
    }

    std::mutex m_mutex;
    std::string m_call;
    std::string m_stage;
    Clock::time_point m_since;
    Clock::time_point m_item_since;
    bool m_item_is_system = false;
    Clock::duration m_system_time{};
    Clock::duration m_other_time{};
    std::vector<Segment> m_segments;
};

} // namespace

int run_phase(const PhaseRequest& request)
{
    install_native_platform();
    BuildData data = generated_build_data();
    data.default_update_server = request.server;
    replace_build_data(std::move(data));

    StageTimes times;
    Clock::duration total{};
    std::ofstream out(request.result_file, std::ios::trunc);

    auto call = [&](std::string label, const std::optional<flow::Plan>& confirmed) -> std::optional<flow::Plan> {
        times.start(std::move(label));
        auto begun = Clock::now();
        auto plan = transaction::update_client(request.root, request.server, confirmed, times, true);
        total += Clock::now() - begun;
        times.stop();
        if (!plan) {
            out << "error " << plan.key() << " " << plan.error().detail << "\n";
            return std::nullopt;
        }
        return std::move(plan).value();
    };

    if (request.kind == PhaseKind::check_after_request) {
        auto address = updater::parse_server_address(request.server);
        if (!address || !updater::fetch_small_file(*address, "manifest.sig", 64)) {
            out << "error network the untimed first request failed\n";
            return 1;
        }
    }
    auto plan = call("check", std::nullopt);
    if (plan && request.kind == PhaseKind::install)
        plan = call("apply", plan);

    for (const Segment& segment : times.segments())
        out << "segment " << segment.label << " "
            << std::chrono::duration_cast<std::chrono::nanoseconds>(segment.time).count() << "\n";
    out << "total " << std::chrono::duration_cast<std::chrono::nanoseconds>(total).count() << "\n";
    out << "peak " << peak_resident_bytes() << "\n";
    if (plan)
        out << "plan " << plan->files << " " << plan->names.size() << " " << plan->bytes << "\n";
    out.flush();
    return plan && out ? 0 : 1;
}

} // namespace kd::bench
