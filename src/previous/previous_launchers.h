#pragma once

#include "platform/platform.h"

#include <cstdint>

// Earlier builds of the launcher left beside its executable.
namespace kd::previous {

// Starts, once per process, the removal of the earlier builds that are known by size and digest.
void init_previous_launchers();

// In self-test, after a launcher update, in a smoke-test folder of the temporary folder: removes the
// known earlier builds beside exe on the calling thread; the number removed.
std::uint64_t upgrade_smoke_check(const platform::Path& exe);

} // namespace kd::previous
