#pragma once

#include "common/result.h"
#include "flow/plan.h"
#include "flow/progress.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace kd::transaction {

// Enables or disables one mod in a game folder: checks the folder, the catalog, the installed mods and
// (when enabling) the site's offer, records the new selection in mods.json, then lets update_client plan
// it and, when nothing but the switched mod's files is to be fetched, apply it at once. Answers the last
// plan. Keys: `noGame`, `rollback`, `changedPlan`, `badMod` (also when enabling would make more than 64
// installed mods), `modVersion`, `modConflict`, `cancelled`, and those of every service called.
Result<flow::Plan> apply_mod_switch(const platform::Path& root, const std::string& server, const std::string& id,
    std::uint32_t version, bool enable, flow::Progress& progress);

} // namespace kd::transaction
