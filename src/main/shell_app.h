#pragma once

#include "common/result.h"
#include "main/app_context.h"

// The application shell on this system: the main loop, the desktop, the page's own scheme serving the
// embedded assets, the command bridge over invoke_handler, and the setup hook that builds the main
// window once the loop is ready.
namespace kd::app {

// The exit code of a fatal error of the shell.
inline constexpr int fatal_exit_code = 101;

// Builds the application with the context and runs its event loop until an exit request. Answers the
// exit code: the request's, or 0 when the main window closed; fatal_exit_code when the main window's
// setup failed (in self-test after writing {"panic": description} as the report). An error (its detail
// the failure's description) when the application cannot be built (no display).
//
// Installs the GTK desktop as platform::desktop() before the loop runs; run on the thread of main().
Result<int> run_application(AppContext context, bool self_test);

} // namespace kd::app
