#include "main/fatal_error.h"

#include "common/guarded.h"
#include "main/self_test_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <sstream>
#include <thread>

namespace kd::app {

namespace {

std::atomic<bool> s_self_test{false};
std::atomic<bool> s_failing{false};
thread_local std::string t_label;
thread_local bool t_failing = false;

[[noreturn]] void on_terminate()
{
    fatal_error(exception_message(std::current_exception()));
}

// A guarded thread catches what its body throws, so that it never reaches terminate; it is the same
// fatal error all the same.
void on_thread_failure(const std::string& message)
{
    fatal_error(message);
}

} // namespace

void self_test_panic_hook(std::string_view description)
{
    try {
        (void)write_self_test_report(nlohmann::json{{"panic", std::string(description)}});
    } catch (...) {
        // A report that cannot be written is ignored like any failed write.
    }
}

std::string failure_description(std::string_view message)
{
    std::string where = t_label;
    if (where.empty()) {
        std::ostringstream id;
        id << std::this_thread::get_id();
        where = id.str();
    }
    return "thread '" + where + "' failed: " + std::string(message);
}

std::string exception_message(std::exception_ptr error)
{
    if (!error)
        return "terminate called without an active exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

void set_thread_label(std::string_view label)
{
    t_label = label;
}

void install_fatal_error_handler(bool self_test)
{
    s_self_test = self_test;
    std::set_terminate(on_terminate);
    set_thread_failure_hook(on_thread_failure);
}

void fatal_error(std::string_view message)
{
    // A failure while reporting a failure ends the process without a second report.
    if (t_failing)
        std::_Exit(fatal_exit_code);
    t_failing = true;
    // One thread reports; another that fails meanwhile waits for the process to end.
    if (s_failing.exchange(true)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    try {
        std::string description = failure_description(message);
        if (s_self_test)
            self_test_panic_hook(description);
        std::fprintf(stderr, "Kestrova Drulk: fatal error: %s\n", description.c_str());
    } catch (...) {
    }
    std::fflush(stderr);
    std::_Exit(fatal_exit_code);
}

} // namespace kd::app
