#pragma once

#include "common/result.h"

#include <string_view>

// The launcher's self-update: the blocking work of the launcher_apply command.
namespace kd::release {

// Fetches and checks the release again, downloads and verifies the package of the requested version and
// swaps it in for the running executable, starting the new build. On success the caller ends the
// application. Fails with `version` (not the release's version, or not newer than the running build)
// and the keys of the download and the swap.
Status launcher_self_update(std::string_view requested);

} // namespace kd::release
