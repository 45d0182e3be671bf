#pragma once

#include "common/result.h"
#include "platform/windows/web_runtime.h"
#include "platform/windows/webview2_abi.h"

// Starts the runtime's environment for a user data folder: through the loader DLL beside the program when
// there is one, else through the client DLL of the installed Evergreen runtime. The handler runs later, on
// this thread's message loop.
namespace kd::platform {

Status create_web_environment(const WebRuntime& runtime, const Path& data_folder, wv2::EnvironmentCompleted* handler);

// The installed runtime's client DLL, from the folder its installer records, or none.
std::optional<Path> evergreen_client_dll();

} // namespace kd::platform
