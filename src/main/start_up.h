#pragma once

#include "common/result.h"
#include "main/app_context.h"
#include "platform/platform.h"

#include <cstddef>

// The launcher's start, from the command line to the shell's event loop.
namespace kd::app {

// The context is large; the default stack of a thread is not enough to build it.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
inline constexpr int handover_exit_code = 0;
inline constexpr int build_failure_exit_code = 1;

// Body of the context thread: the application context over the embedded asset table.
Result<AppContext> context_thread();

// Runs context_thread() on a thread with an 8 MiB stack and waits for it. A thread that cannot be created
// is a fatal error; a context that cannot be built is reported on the standard error stream and ends the
// process with code 101.
AppContext build_context_on_thread();

// Every step of the start on the main thread, once the platform is installed and the shell's answers are
// in: the wait for a replaced launcher, the uninstall entry, the single instance (outside self-test),
// the fatal-error handler, the self-update plugin, the context and the application. Answers the process
// exit code: 0 when handing over to a running launcher, 1 when the application cannot be built, otherwise
// the code the event loop ended with.
int start_up();

// The whole program over the given platform: installs it and the services start-up needs, runs start_up()
// and ends the process with its exit code.
[[noreturn]] void run_program(platform::Platform& os);

} // namespace kd::app
