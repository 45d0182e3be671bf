#pragma once

#include "common/result.h"
#include "platform/platform.h"
#include "resume/resume_download.h"

#include <string_view>

// The launcher's self-update: the blocking work of the launcher_apply command. The new build is written
// beside the running executable as ".kd-<pid>.pending", read back, and swapped in so that the launcher's
// name holds a build that starts for as long as the system allows: where a running program's file can be
// replaced (Linux) the old build first gets the second name ".kd-<pid>.previous" and the new one replaces
// it under the launcher's name in one step; where it cannot (Windows) the old build moves to the previous
// name and the new one takes the launcher's name at once after. The new build is started with
// "--after-launcher-update <pid>", and every failure after the first step is rolled back.
namespace kd::release {

// Fetches and checks the release again, downloads and verifies the package of the requested version and
// swaps it in for the running executable, starting the new build. On success the caller ends the
// application. Fails with `version` (not the release's version, or not newer than the running build),
// the keys of the release check and the download, and those of launcher_install_swap. After a `restore`
// no later call in the process touches a file: each fails with `restore` at once, so that the only copy
// of the old build is never overwritten.
Status launcher_self_update(const resume::UpdatePlugin& plugin, std::string_view requested,
    const resume::ResumeLimits& limits = {});

// The same with the plugin that start-up registered.
Status launcher_self_update(std::string_view requested);

// Writes the bytes as the pending file beside exe (with exe's permission bits) and runs swap_executables;
// the pending file does not outlive a failure. `folder` (no parent, exe or its folder absent, a pending
// file there already or one that cannot be made), `unsafePath` and `disk` from the probes, and the keys
// of swap_executables.
Status launcher_install_swap(const platform::Path& exe, std::string_view bytes);

// `folder` when writing the pending file failed or the old build cannot get its second name (nothing
// changed then), or when the new build cannot take the launcher's name or the folder cannot be flushed
// (both rolled back); `hash` when the pending file is missing or differs from the bytes; `restart` when
// the new build does not start (rolled back); `restore` when a roll-back fails: the new build then keeps
// the launcher's name and the old one the previous name, except where the new build could not take the
// name and the old one could not come back (the old build is then only under the previous name).
Status swap_executables(const platform::Path& pending, std::string_view bytes, const platform::Path& exe,
    const platform::Path& previous, const Status& written);

// Starts the open executable with the two arguments "--after-launcher-update" and this process's id, in
// this process's working folder, with its environment and standard streams; nothing waits for it.
Status relaunch_after_update(const platform::File& program);

// Tests: forget an earlier `restore`.
void reset_self_update_for_testing();

} // namespace kd::release
