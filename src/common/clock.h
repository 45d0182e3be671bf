#pragma once

#include <chrono>

// Wall clock, monotonic clock and sleeping, behind one interface that tests replace.
namespace kd {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall() = 0;
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    void sleep_until(std::chrono::steady_clock::time_point deadline)
    {
        auto now = monotonic();
        if (deadline > now)
            sleep_for(deadline - now);
    }
};

// The process clock: the system's unless a test installed another before any thread started.
Clock& clock();
void set_clock(Clock* replacement); // nullptr restores the system clock

} // namespace kd
