#include "transfer/transfer.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/process_flags.h"
#include "common/text_keys.h"
#include "flow/progress.h"
#include "game/folder.h"
#include "updater/server_address.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

namespace kd::transfer {

namespace {
constexpr int no_start_failure = -1;
std::atomic<int> s_failing_start{no_start_failure};

// Staging files open at once while they are flushed: each batch is one wait for the disk.
constexpr std::size_t flush_batch = 256;

// Every item's `.part` made durable, a batch at a time, once all downloads have succeeded: the apply that
// follows renames them into the game folder and relies on their bytes being on the disk.
Status flush_staging_files(const platform::Path& work_dir, std::span<const PlanEntry> items)
{
    std::vector<platform::File> batch;
    auto settle = [&]() -> Status {
        std::vector<std::intptr_t> natives;
        for (const platform::File& file : batch)
            natives.push_back(file.native());
        Status flushed = platform::current().flush_files(natives);
        batch.clear(); // closed after the flush either way
        if (!flushed)
            return fail(keys::disk, std::move(flushed).error().detail);
        return {};
    };
    for (const PlanEntry& item : items) {
        auto opened = platform::current().open_to_flush(part_file_path(work_dir, item.index, item.entry));
        if (!opened)
            return game::disk_or_unsafe(std::move(opened).error());
        batch.push_back(std::move(*opened));
        if (batch.size() == flush_batch)
            KD_TRY(settle());
    }
    if (!batch.empty())
        KD_TRY(settle());
    return {};
}
} // namespace

void fail_worker_start_for_testing(std::optional<unsigned> index)
{
    s_failing_start.store(index ? static_cast<int>(*index) : no_start_failure);
}

// `held` needs one zero per item because progress is recorded by position. The rate schedule
// starts at the present moment, so no delay is owed at first.
PoolState::PoolState(const updater::ServerAddress& server_, platform::Path work_dir_,
    std::span<const PlanEntry> items_, std::uint64_t total_bytes_, flow::Progress& progress_)
    : server(server_), work_dir(std::move(work_dir_)), items(items_), total_bytes(total_bytes_),
      progress(progress_), counters(Counters{std::vector<std::uint64_t>(items_.size(), 0), 0}),
      first_error(std::nullopt), next_free(clock().monotonic())
{
}

unsigned transfer_worker_count(const updater::ServerAddress& server, std::size_t items)
{
    unsigned count = 1;
    if (server.base) {
        if (unsigned chosen = flags::worker_override.load(); chosen != 0) {
            count = std::min(chosen, flags::max_workers);
        } else {
            unsigned processors = platform::current().processor_count();
            // An unknown processor count (0) gives 3 workers; otherwise 1 processor gives 2 and 16
            // give 4.
            count = processors == 0 ? 3 : std::clamp(processors, 2u, 4u);
        }
    }
    // No more workers than items; an empty list gives 0, on which transfer_pool returns before it
    // builds any state.
    return static_cast<unsigned>(std::min<std::size_t>(count, items));
}

void transfer_worker(PoolState& pool)
{
    while (!pool.stop.load()) {
        // fetch_add returns the old value, so two workers never get the same position. The counter
        // runs past the list as workers find nothing left.
        std::size_t position = pool.next.fetch_add(1);
        if (position >= pool.items.size())
            return;
        const PlanEntry& item = pool.items[position];
        WorkerContext context{pool, position};
        platform::Path part = part_file_path(pool.work_dir, item.index, item.entry);
        Status done = download_blob(pool.server, item.entry, part, context);
        if (!done) {
            {
                // The error is stored before the stop flag goes up, so a worker that ends with
                // `cancelled` because of that flag finds the slot already taken.
                auto first = pool.first_error.lock();
                if (!*first)
                    *first = std::move(done).error();
            }
            pool.stop.store(true);
            return;
        }
        report_transfer_progress(context, item.entry.size, item.entry.path);
    }
}

Status transfer_pool(const updater::ServerAddress& server, const platform::Path& work_dir,
    std::span<const PlanEntry> items, std::uint64_t total_bytes, flow::Progress& progress)
{
    unsigned count = transfer_worker_count(server, items.size());
    if (count == 0)
        return {};

    PoolState pool(server, work_dir, items, total_bytes, progress);
    bool started_all = true;
    {
        std::vector<std::jthread> workers;
        workers.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            try {
                if (static_cast<int>(i) == s_failing_start.load())
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                workers.emplace_back([&pool] {
                    try {
                        transfer_worker(pool);
                    } catch (...) {
                        pool.fatal.store(true);
                        pool.stop.store(true);
                    }
                });
            } catch (const std::system_error&) {
                started_all = false;
                pool.stop.store(true);
                break;
            }
        }
        // The workers are joined here, whatever happened.
    }
    if (!started_all)
        return fail(keys::disk, "cannot start a download worker");
    if (pool.fatal.load())
        return fail(keys::disk, "a download worker failed");
    {
        auto first = pool.first_error.lock();
        if (*first)
            return std::move(**first);
    }
    return flush_staging_files(work_dir, items);
}

platform::Path part_file_path(const platform::Path& work_dir, std::uint64_t index, const game::Entry& entry)
{
    // The index keeps two items with the same digest in separate files.
    return work_dir / (std::to_string(index) + "-" + entry.sha256 + ".part");
}

void report_transfer_progress(WorkerContext& context, std::uint64_t held, std::string_view path)
{
    PoolState& pool = context.pool;
    auto counters = pool.counters.lock();
    // A reference, so the new amount can replace the old one in the sum: with a sum of 900 and 300
    // held here, a report of 500 gives 1100.
    std::uint64_t& mine = counters->held[context.position];
    // The sum falls when an attempt starts over from 0.
    counters->sum = counters->sum - mine + held;
    mine = held;
    // Reporting under the lock keeps the sums in the order in which they were computed.
    pool.progress.report("download", counters->sum, pool.total_bytes, path);
}

void pace_transfer(WorkerContext& context, std::uint64_t bytes)
{
    std::uint32_t limit = flags::rate_limit_mib.load();
    if (limit == 0)
        return;
    // At a limit of 1, a full buffer of 262'144 bytes costs 0.25 s.
    auto cost = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
        static_cast<double>(bytes) / (static_cast<double>(limit) * 1'048'576.0)));
    std::chrono::steady_clock::time_point wake;
    {
        // Each call books its cost behind the last booking, so two workers that each book 0.25 s
        // at the same moment wake after 0.25 s and 0.5 s. Starting no earlier than now keeps idle
        // time from being saved up for a burst.
        auto next = context.pool.next_free.lock();
        *next = std::max(*next, clock().monotonic()) + cost;
        wake = *next;
    }
    // The sleep is outside the lock, so other workers can book meanwhile.
    clock().sleep_until(wake);
}

} // namespace kd::transfer
