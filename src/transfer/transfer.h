#pragma once

#include "common/guarded.h"
#include "common/result.h"
#include "game/entry.h"
#include "platform/platform.h"
#include "transfer/plan_entry.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kd::flow {
class Progress;
}
namespace kd::updater {
struct ServerAddress;
}

// Fetches the blobs of a confirmed plan into staging files in the working folder, several at a time,
// resumable across attempts and runs, under the player's rate limit, passing the pause/cancel gate.
namespace kd::transfer {

inline constexpr std::size_t copy_buffer_bytes = 262'144;
inline constexpr std::chrono::milliseconds progress_interval{150};
inline constexpr std::chrono::milliseconds retry_step{250};
inline constexpr unsigned default_host_attempts = 7;
inline constexpr unsigned other_host_attempts = 3;

// What the workers of one transfer_pool run share; it lives for that call.
struct PoolState {
    PoolState(const updater::ServerAddress& server, platform::Path work_dir, std::span<const PlanEntry> items,
        std::uint64_t total_bytes, flow::Progress& progress);

    const updater::ServerAddress& server;
    const platform::Path work_dir;
    const std::span<const PlanEntry> items;
    const std::uint64_t total_bytes;
    flow::Progress& progress;

    struct Counters {
        std::vector<std::uint64_t> held; // bytes held of each item, by position in items
        std::uint64_t sum = 0;
    };
    // Taken before the flow state's lock: the report to the flow is made while it is held.
    Guarded<Counters> counters;
    std::atomic<std::size_t> next{0};
    Guarded<std::optional<Error>> first_error;
    Guarded<std::chrono::steady_clock::time_point> next_free; // the rate schedule
    std::atomic<bool> stop{false};
    std::atomic<bool> fatal{false}; // a worker ended by an internal failure
};

struct WorkerContext {
    PoolState& pool;
    std::size_t position = 0; // of the item in hand
};

// Downloads every item (in list order, as many at a time as the worker count allows) so that each
// ends with a `.part` file that matched its entry. The answer is the first failure of any worker
// (the others then stop with `cancelled`, which is not stored), once every worker has ended; `disk`
// when a worker thread cannot be started or a worker ends by an internal failure. Staging files stay
// on every failure, for the next run.
Status transfer_pool(const updater::ServerAddress& server, const platform::Path& work_dir,
    std::span<const PlanEntry> items, std::uint64_t total_bytes, flow::Progress& progress);

// How many workers transfer_pool starts for `items` files.
unsigned transfer_worker_count(const updater::ServerAddress& server, std::size_t items);

// The body of one pool thread: takes items until none is left, the stop flag is set or a download
// fails (the failure is stored when it is the first and the stop flag set).
void transfer_worker(PoolState& pool);

// One blob into its `.part` file: adopts a leftover `.incoming`, then up to 7 attempts on the default
// update host (3 elsewhere) with back-off. Failures: `network`, `integrity`, `disk`, `source`,
// `unsafePath`, `cancelled`.
Status download_blob(const updater::ServerAddress& server, const game::Entry& entry, const platform::Path& part,
    WorkerContext& context);

// <work_dir>/<index>-<sha256>.part
platform::Path part_file_path(const platform::Path& work_dir, std::uint64_t index, const game::Entry& entry);

// Records `held` bytes of the item in hand and reports the pool's sum to the flow (stage "download").
void report_transfer_progress(WorkerContext& context, std::uint64_t held, std::string_view path);

// Sleeps as the rate limit requires after `bytes` were written; the schedule is shared by the pool.
void pace_transfer(WorkerContext& context, std::uint64_t bytes);

// Tests: from now on the start of worker thread number `index` (from 0) fails as if the system had
// refused it; none restores normal starts.
void fail_worker_start_for_testing(std::optional<unsigned> index);

} // namespace kd::transfer
