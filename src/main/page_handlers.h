#pragma once

#include "main/app_context.h"
#include "platform/web_view.h"

#include <memory>

// The page's side of the shell that every system's web view host is given: the embedded files, and the
// bridge calls, each admitted by the context and then handed to the command layer.
namespace kd::app {

platform::PageHandlers page_handlers(std::shared_ptr<const AppContext> context);

} // namespace kd::app
