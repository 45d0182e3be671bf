#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "resume/resume_download.h"

// The launcher's release check: the blocking work of the launcher_check command.
namespace kd::release {

// Fetches and checks the release documents and answers the LauncherRelease object ({available, history,
// notes, required, size, version}, keys in ascending order); stores its `required` in launcher_required.
// In self-test mode the package is downloaded and verified too, and the answer carries "verified": true.
// Fails with the keys of release_fetch_manifest (and in self-test of resume_download); launcher_required
// is then left alone. Throws on an internal failure (see release_fetch_manifest).
Result<json::Value> release_check_task(const resume::UpdatePlugin& plugin, const resume::ResumeLimits& limits = {});

// The same with the plugin that start-up registered.
Result<json::Value> release_check_task();

} // namespace kd::release
