#pragma once

#include "main/commands.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kd::test {

// What one call of a command gave: whether the layer took it, and its one outcome with the thread that
// received it. The test's own thread is the main thread: it pumps the fake desktop's dispatch queue.
struct CallResult {
    bool handled = false;
    std::optional<app::Outcome> outcome;
    std::thread::id thread;
    int responses = 0;

    bool answered(std::string_view text) const { return outcome && !outcome->rejected && outcome->text == text; }
    bool rejected(std::string_view text) const { return outcome && outcome->rejected && outcome->text == text; }
};

inline void PrintTo(const CallResult& result, std::ostream* out)
{
    if (!result.outcome)
        *out << (result.handled ? "no outcome" : "not handled");
    else
        *out << (result.outcome->rejected ? "rejected: " : "answered: ") << result.outcome->text;
}

// Puts the fake's command line into self-test mode.
inline void enter_self_test()
{
    platform::fake().set_command_line(std::vector<std::string>{"/opt/kd/kestrova-drulk", "--self-test"});
}

// Calls the command and waits (pumping the main thread) for its outcome.
inline CallResult call_command(const std::string& name, const std::string& arguments = "{}")
{
    struct Shared {
        std::mutex mutex;
        CallResult result;
    };
    auto shared = std::make_shared<Shared>();
    bool handled = app::invoke_handler({name, arguments, [shared](app::Outcome outcome) {
        std::lock_guard lock(shared->mutex);
        shared->result.outcome = std::move(outcome);
        shared->result.thread = std::this_thread::get_id();
        ++shared->result.responses;
    }});
    if (handled) {
        platform::fake_desktop().pump_until([&] {
            std::lock_guard lock(shared->mutex);
            return shared->result.outcome.has_value();
        });
    }
    std::lock_guard lock(shared->mutex);
    CallResult result = shared->result;
    result.handled = handled;
    return result;
}

} // namespace kd::test
