#pragma once

#include "common/result.h"
#include "main/app_context.h"

// The application shell on this system: the main loop, the desktop, the page's own scheme serving the
// embedded assets, the command bridge over invoke_handler, and the setup hook that builds the main
// window once the loop is ready.
namespace kd::app {

// Starts, on threads of their own, what building the main window will ask for (the display's GL), so that
// run_application finds the answers ready. Before run_application, on the thread of main().
void prepare_application();

// Builds the application with the context and runs its event loop until an exit request. Answers the
// exit code: the request's, or 0 when the main window closed. An error (its detail the failure's
// description) when the application cannot be built (no display). A failure of the main window's setup
// is a fatal error (fatal_error(): exit code 101, in self-test after the panic report).
//
// Installs the GTK desktop as platform::desktop() before the loop runs; run on the thread of main().
Result<int> run_application(AppContext context, bool self_test);

} // namespace kd::app
