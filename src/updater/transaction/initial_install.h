#pragma once

#include "common/result.h"
#include "platform/platform.h"
#include "updater/catalog.h"

namespace kd::transaction {

// Whether this run installs a fresh client: an `installing-client` marker, or an empty root. When it does,
// the initial-layer files that the catalog does not list are appended to its files. A catalog file with an
// initial file's path (ASCII case ignored) is allowed only as the component entry of exactly that path;
// anything else is `manifest`. Failures: keys of probe_path and client_dir_empty, of load_initial_manifest.
Result<bool> plan_initial_install(const platform::Path& root, const platform::Path& working_dir,
    updater::Catalog& catalog);

// Whether the root is absent or holds nothing but the working folder: `disk` (or a probe key) when it
// cannot be listed.
Result<bool> client_dir_empty(const platform::Path& root);

// Moves a staging file to a target that must not exist: `locked` otherwise.
Status move_file_into_place(const platform::Path& staging, const platform::Path& target);

} // namespace kd::transaction
