#include "common/clock.h"

#include <atomic>
#include <thread>

namespace kd {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Never destroyed: threads that are never joined (the tray's, the watchdogs) may still sleep on it while
// the program ends.
Clock& system_clock()
{
    static auto* instance = new SystemClock;
    return *instance;
}

std::atomic<Clock*> s_clock{nullptr}; // none: the system clock

} // namespace

Clock& clock()
{
    Clock* replacement = s_clock.load(std::memory_order_acquire);
    return replacement ? *replacement : system_clock();
}

void set_clock(Clock* replacement)
{
    s_clock.store(replacement, std::memory_order_release);
}

} // namespace kd
