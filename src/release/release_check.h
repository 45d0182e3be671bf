#pragma once

#include "common/result.h"
#include "common/strict_json.h"

// The launcher's release check: the blocking work of the launcher_check command.
namespace kd::release {

// Fetches and checks the release documents and answers the LauncherRelease object ({available, history,
// notes, required, size, version}, keys in ascending order); stores its `required` in launcher_required.
// Fails with the keys of the check; launcher_required is then left alone.
Result<json::Value> release_check_task();

} // namespace kd::release
