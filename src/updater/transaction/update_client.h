#pragma once

#include "common/result.h"
#include "flow/plan.h"
#include "flow/progress.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The update transaction: compares a game folder with the signed catalog (check mode) and, given the plan
// a check produced and the player confirmed, brings the folder into line with it (apply mode).
namespace kd::transaction {

// Free space an apply keeps in hand beyond the downloads and the backup copies.
inline constexpr std::uint64_t apply_slack_bytes = 33'554'432;

// Check mode (no confirmed plan): the plan of what must be fetched; nothing in the folder changes but the
// verified-files cache. Apply mode: plans again (`changedPlan` when that differs from the confirmed plan),
// downloads, verifies, backs up and replaces under the `pending` marker, verifies every file once more and
// records the release; answers a plan with no work. `is_init` (the first check after start) lets unchanged
// files recorded in the verified-files cache pass without hashing.
// Keys: those of the root rules, `locked`, the catalog's, `rollback`, the mods', `manifest`, `unsafePath`,
// `disk`, `initialConflict`, `cancelled`, `protected`, `changedPlan`, `alreadyRunning`, `space`, the
// transfer's, `integrity`, `expired`.
Result<flow::Plan> update_client(const platform::Path& root, const std::string& server,
    const std::optional<flow::Plan>& confirmed, flow::Progress& progress, bool is_init);

// systextures/crest.utx, ignoring ASCII case: an existing copy is never hashed and counts as correct.
bool is_crest_texture(std::string_view path);

} // namespace kd::transaction
