#pragma once

#include <exception>
#include <string>
#include <string_view>

// Fatal internal errors: an exception that nothing catches or that ends a guarded thread, a thread that
// cannot be started, a failed setup. They end the process with code 101 after one line on the standard error stream; in self-test
// mode the report file says what happened first.
namespace kd::app {

inline constexpr int fatal_exit_code = 101;

// The handler of self-test mode: writes {"panic": description} over the self-test report, ignoring a
// failure. The fatal error then goes on as usual.
void self_test_panic_hook(std::string_view description);

// The standard description of a failure: the thread it happened on and its message.
std::string failure_description(std::string_view message);
// The message of an escaped exception (none: terminate was called without one).
std::string exception_message(std::exception_ptr error);

// Names the calling thread in failure descriptions.
void set_thread_label(std::string_view label);

// Makes std::terminate and the failure of a guarded thread a fatal error; in self-test mode through
// self_test_panic_hook.
void install_fatal_error_handler(bool self_test);

// Ends the process as a fatal error with the message.
[[noreturn]] void fatal_error(std::string_view message);

} // namespace kd::app
