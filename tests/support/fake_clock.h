#pragma once

#include "common/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kd::test {

// A clock that moves only when told to. sleep_for() does not block: it advances both clocks by the
// duration and counts the sleep, so code that polls with sleeps runs at full speed and a test can
// wait until it has slept a number of times. Thread-safe.
//
//     FakeClock clock;             // installed for the scope, restored on destruction
//     clock.advance(std::chrono::milliseconds(300));
class FakeClock final : public Clock {
public:
    FakeClock() { set_clock(this); }
    ~FakeClock() override { set_clock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::chrono::system_clock::time_point wall() override
    {
        std::lock_guard<std::mutex> held(m_mutex);
        return m_wall;
    }
    std::chrono::steady_clock::time_point monotonic() override
    {
        std::lock_guard<std::mutex> held(m_mutex);
        return m_monotonic;
    }
    void sleep_for(std::chrono::nanoseconds duration) override
    {
        {
            std::lock_guard<std::mutex> held(m_mutex);
            if (duration > std::chrono::nanoseconds::zero()) {
                m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
                m_monotonic += duration;
            }
            ++m_sleeps;
        }
        m_changed.notify_all();
        // Let other threads run: a sleeping poll loop must not starve the thread it waits for.
        std::this_thread::yield();
    }

    void advance(std::chrono::nanoseconds duration)
    {
        std::lock_guard<std::mutex> held(m_mutex);
        m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        m_monotonic += duration;
    }
    void set_wall(std::chrono::system_clock::time_point wall)
    {
        std::lock_guard<std::mutex> held(m_mutex);
        m_wall = wall;
    }
    std::uint64_t sleeps()
    {
        std::lock_guard<std::mutex> held(m_mutex);
        return m_sleeps;
    }
    // Blocks until sleep_for() has been called at least `count` times in all.
    void wait_for_sleeps(std::uint64_t count)
    {
        std::unique_lock<std::mutex> held(m_mutex);
        m_changed.wait(held, [&] { return m_sleeps >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // 2024-01-01 00:00:00 UTC: a fixed, plausible wall time.
    std::chrono::system_clock::time_point m_wall{std::chrono::seconds(1704067200)};
    std::chrono::steady_clock::time_point m_monotonic{std::chrono::hours(1000)};
    std::uint64_t m_sleeps = 0;
};

} // namespace kd::test
