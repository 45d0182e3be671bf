#include "updater/transaction/hash_ahead.h"

#include "common/guarded.h"
#include "game/folder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace kd::transaction {

namespace {

// Hashing from the page cache scales with the cores; beyond this the walk itself (one probe and one
// report per file) and the disk are what it waits on.
constexpr unsigned max_workers = 8;
// Files started but not yet taken, per worker. Bounds the work given up on a cancel or a failure, yet
// is deep enough that the workers keep hashing while a busy machine holds the loop's own thread off the
// processor for a time slice or two.
constexpr std::size_t window_per_worker = 8;

} // namespace

bool moved_as_proven(const platform::FileInfo& now, const platform::FileInfo& proven)
{
    return now.kind == platform::Kind::file && proven.kind == platform::Kind::file && now.device != 0
        && now.file_id != 0 && now.device == proven.device && now.file_id == proven.file_id
        && now.links == proven.links && now.size == proven.size && now.write_time == proven.write_time;
}

bool still_as_proven(const platform::FileInfo& now, const platform::FileInfo& proven)
{
    return moved_as_proven(now, proven) && now.change_time == proven.change_time;
}

namespace {

// The file's attributes before its bytes are read, when they can prove it later: the floor is read first,
// so that every change from then on is stamped after both of the file's times.
std::optional<platform::FileInfo> provable_attributes(const platform::Path& file)
{
    auto& os = platform::current();
    const std::uint64_t floor = os.file_time_floor();
    auto info = os.probe(file);
    if (!info || floor == 0 || info->kind != platform::Kind::file || info->device == 0 || info->file_id == 0)
        return std::nullopt;
    if (floor <= std::max(info->write_time, info->change_time))
        return std::nullopt;
    return *info;
}

} // namespace

Hashed hash_entry(const platform::Path& file, const game::Entry& entry, HashRules rules)
{
    // Taken before hashing, so that a file changed while it is read is never recorded.
    std::optional<updater::VerifiedRecord> before;
    if (rules.record)
        before = updater::verified_record_for(file, entry);
    std::optional<platform::FileInfo> proven;
    if (rules.prove)
        proven = provable_attributes(file);
    Hashed hashed{std::move(before), game::file_matches_entry(file, entry, rules.links), std::nullopt};
    if (proven && hashed.matches && *hashed.matches) {
        auto after = platform::current().probe(file);
        if (after && still_as_proven(*after, *proven))
            hashed.proven = proven;
    }
    return hashed;
}

struct HashAhead::Shared {
    enum class State { waiting, running, done };
    struct Job {
        HashJob what;
        State state = State::waiting;
        std::optional<Hashed> hashed;
        std::exception_ptr failure;
    };

    HashRules rules;
    std::size_t window = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Job> jobs;   // in catalog order
    std::size_t next = 0;    // no job before it is waiting for a worker
    std::size_t passed = 0;  // jobs the walk has taken or gone past
    unsigned live = 0;       // workers not yet ended
    bool opened = false;     // the loop has asked for its first answer: nothing is hashed before it does
    bool stopping = false;

    // One worker: claims the first waiting job inside the window, hashes it without the lock, repeats.
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            next = std::max(next, passed);
            while (next < jobs.size() && jobs[next].state != State::waiting)
                ++next;
            if (stopping || next == jobs.size())
                return;
            if (!opened || next >= passed + window) {
                changed.wait(lock);
                continue;
            }
            Job& job = jobs[next++];
            job.state = State::running;
            lock.unlock();
            std::optional<Hashed> hashed;
            std::exception_ptr failure;
            try {
                hashed = hash_entry(job.what.file, *job.what.entry, rules);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            job.hashed = std::move(hashed);
            job.failure = std::move(failure);
            job.state = State::done;
            changed.notify_all();
        }
    }

    void end_worker()
    {
        std::lock_guard lock(mutex);
        --live;
        changed.notify_all();
    }

    // Lets every worker finish the file in its hands and waits until all have ended.
    void stop_and_wait()
    {
        std::unique_lock lock(mutex);
        stopping = true;
        changed.notify_all();
        changed.wait(lock, [&] { return live == 0; });
    }
};

HashAhead::HashAhead(std::vector<HashJob> jobs, HashRules rules) : m_shared(std::make_shared<Shared>())
{
    Shared& shared = *m_shared;
    shared.rules = rules;
    shared.jobs.reserve(jobs.size());
    for (HashJob& job : jobs)
        shared.jobs.push_back({std::move(job)});
    const unsigned processors = std::max(1u, platform::current().processor_count());
    const auto workers = static_cast<unsigned>(std::min<std::size_t>({max_workers, processors, shared.jobs.size()}));
    shared.window = std::max<std::size_t>(1, workers * window_per_worker);

    // Workers hold the shared state themselves, so their last touch of it (the end notice) is safe even
    // while the destructor is returning; the entries they read outlive them by the destructor's wait.
    try {
        for (unsigned i = 0; i < workers; ++i) {
            {
                std::lock_guard lock(shared.mutex);
                ++shared.live;
            }
            bool started = start_guarded_thread([state = m_shared] {
                try {
                    state->work();
                } catch (...) {
                    // Only the lock itself can throw here; the walk hashes whatever is left.
                }
                state->end_worker();
            });
            if (!started) {
                // Fewer workers; with none at all the walk hashes every file itself, as before.
                shared.end_worker();
                break;
            }
        }
    } catch (...) {
        // No destructor runs for a half-built object: the workers already started end here.
        shared.stop_and_wait();
        throw;
    }
}

HashAhead::~HashAhead()
{
    m_shared->stop_and_wait();
}

std::optional<Hashed> HashAhead::take(std::uint64_t index)
{
    Shared& shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    auto& jobs = shared.jobs;
    // The loop has reached its first file (and reported it): from now on the workers may run ahead of it.
    const bool opening = !shared.opened;
    shared.opened = true;
    const std::size_t was_passed = shared.passed;
    while (shared.passed < jobs.size() && jobs[shared.passed].what.index < index)
        ++shared.passed;
    const bool hashed_ahead = shared.passed < jobs.size() && jobs[shared.passed].what.index == index;
    if (hashed_ahead)
        ++shared.passed;
    if (opening || shared.passed != was_passed)
        shared.changed.notify_all(); // the window opened or moved on
    if (!hashed_ahead)
        return std::nullopt;
    Shared::Job& job = jobs[shared.passed - 1];
    if (job.state == Shared::State::waiting) {
        job.state = Shared::State::running;
        lock.unlock();
        return hash_entry(job.what.file, *job.what.entry, shared.rules);
    }
    shared.changed.wait(lock, [&] { return job.state == Shared::State::done; });
    if (job.failure)
        std::rethrow_exception(job.failure);
    std::optional<Hashed> hashed = std::move(job.hashed);
    job.hashed.reset(); // what stays behind is a path and a few bytes per file, however long the list
    return hashed;
}

} // namespace kd::transaction
