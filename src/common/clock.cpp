/*
 * Hands out one process-wide Clock through an atomic pointer that starts at the system clock and
 * can be swapped.
 */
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

SystemClock s_system_clock;
std::atomic<Clock*> s_clock{&s_system_clock};

} // namespace

Clock& clock()
{
    return *s_clock.load(std::memory_order_acquire);
}

void set_clock(Clock* replacement)
{
    // Pairs with the acquire load in clock(), so a thread that gets the replacement also sees it
    // constructed. It is not owned here.
    s_clock.store(replacement ? replacement : &s_system_clock, std::memory_order_release);
}

} // namespace kd
