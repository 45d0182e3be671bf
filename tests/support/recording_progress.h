#pragma once

#include "common/clock.h"
#include "common/text_keys.h"
#include "flow/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kd::test {

// A Progress for tests of long work: records every report and byte count, and has a gate that a test
// pauses, resumes and cancels from its own thread. While paused the gate sleeps in steps of 100 ms
// through kd::clock(), as the flow's gate does. Thread-safe.
class RecordingProgress final : public flow::Progress {
public:
    struct Report {
        std::string stage;
        std::uint64_t n = 0;
        std::uint64_t total = 0;
        std::string current;
    };

    // Optional hooks, set before the work starts; called on the working thread without the lock held.
    std::function<void(const Report&)> on_report;
    std::function<void(std::uint64_t)> on_bytes;
    std::function<void()> on_gate;

    void report(std::string_view stage, std::uint64_t n, std::uint64_t total, std::string_view current) override
    {
        Report entry{std::string(stage), n, total, std::string(current)};
        {
            std::lock_guard held(m_mutex);
            m_reports.push_back(entry);
        }
        m_changed.notify_all();
        if (on_report)
            on_report(entry);
    }

    void add_downloaded_bytes(std::uint64_t count) override
    {
        {
            std::lock_guard held(m_mutex);
            m_downloaded += count;
        }
        m_changed.notify_all();
        if (on_bytes)
            on_bytes(count);
    }

    Status wait_if_paused() override
    {
        if (on_gate)
            on_gate();
        std::unique_lock held(m_mutex);
        ++m_gate_calls;
        bool counted = false;
        for (;;) {
            if (m_cancelled)
                return fail(keys::cancelled);
            if (!m_paused && m_hold_once == 0)
                break;
            if (!counted) {
                ++m_waiting;
                counted = true;
                m_changed.notify_all();
            }
            bool once = !m_paused;
            if (once)
                --m_hold_once;
            held.unlock();
            clock().sleep_for(std::chrono::milliseconds(100));
            held.lock();
            if (once)
                break;
            m_changed.wait_for(held, std::chrono::milliseconds(5), [&] { return !m_paused || m_cancelled; });
        }
        if (counted)
            --m_waiting;
        return {};
    }

    void pause() { set([&] { m_paused = true; }); }
    void resume() { set([&] { m_paused = false; }); }
    void cancel() { set([&] { m_cancelled = true; }); }
    // The next `count` passes through the gate are held paused for one step each.
    void hold_paused_once(unsigned count) { set([&] { m_hold_once += count; }); }

    // Blocks until `count` threads are held in the gate at once.
    void wait_until_held(unsigned count)
    {
        std::unique_lock held(m_mutex);
        m_changed.wait(held, [&] { return m_waiting >= count; });
    }
    // Blocks until at least `bytes` were added.
    void wait_until_downloaded(std::uint64_t bytes)
    {
        std::unique_lock held(m_mutex);
        m_changed.wait(held, [&] { return m_downloaded >= bytes; });
    }

    std::vector<Report> reports() const
    {
        std::lock_guard held(m_mutex);
        return m_reports;
    }
    std::uint64_t downloaded() const
    {
        std::lock_guard held(m_mutex);
        return m_downloaded;
    }
    std::uint64_t gate_calls() const
    {
        std::lock_guard held(m_mutex);
        return m_gate_calls;
    }

private:
    template<typename F>
    void set(F change)
    {
        {
            std::lock_guard held(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    std::uint64_t m_downloaded = 0;
    std::uint64_t m_gate_calls = 0;
    unsigned m_waiting = 0;
    unsigned m_hold_once = 0;
    bool m_paused = false;
    bool m_cancelled = false;
};

} // namespace kd::test
