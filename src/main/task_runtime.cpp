#include "main/task_runtime.h"

#include "common/guarded.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kd::app {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable work_arrived;
    struct Queued {
        std::uint64_t number;
        std::function<void()> task;
    };
    std::deque<Queued> queue;
    std::uint64_t next_number = 0;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::chrono::milliseconds linger{10'000};
};

// Never destroyed: detached workers may still use it while the process ends.
Pool& pool()
{
    static Pool* instance = new Pool;
    return *instance;
}

void worker_loop()
{
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        ++p.idle;
        const bool got = p.work_arrived.wait_for(lock, p.linger, [&] { return !p.queue.empty(); });
        --p.idle;
        if (!got) {
            --p.workers;
            return;
        }
        auto task = std::move(p.queue.front().task);
        p.queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task answers its own failures; whatever still escapes ends only that task.
        }
        task = nullptr; // its captures go before the worker waits again
        lock.lock();
    }
}

} // namespace

bool spawn_task(std::function<void()> task)
{
    Pool& p = pool();
    std::uint64_t number = 0;
    {
        std::lock_guard lock(p.mutex);
        number = p.next_number++;
        p.queue.push_back({number, std::move(task)});
        // Every queued task needs a worker of its own: an idle worker that another queued task will
        // take does not count.
        if (p.idle >= p.queue.size()) {
            p.work_arrived.notify_one();
            return true;
        }
        ++p.workers;
    }
    if (start_guarded_thread(worker_loop))
        return true;
    std::lock_guard lock(p.mutex);
    --p.workers;
    // Without a thread of its own the task is taken back, unless a worker took it meanwhile.
    for (auto queued = p.queue.begin(); queued != p.queue.end(); ++queued) {
        if (queued->number == number) {
            p.queue.erase(queued);
            return false;
        }
    }
    return true;
}

void set_idle_linger(std::chrono::milliseconds linger)
{
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.linger = linger;
}

std::size_t pool_workers()
{
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.workers;
}

} // namespace kd::app
