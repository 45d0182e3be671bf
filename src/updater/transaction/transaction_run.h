#pragma once

#include "flow/plan.h"
#include "flow/progress.h"
#include "game/folder.h"
#include "platform/platform.h"
#include "transfer/plan_entry.h"
#include "updater/catalog.h"
#include "updater/server_address.h"
#include "updater/transaction/update_lock.h"
#include "updater/verified_cache.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What one update_client run holds between its steps. Internal to the transaction.
namespace kd::transaction {

// Folders pinned by open handles until the owner goes; each distinct folder is opened once.
class PinnedFolders {
public:
    // Opens the folder the first time it is named; an absent one is created with Create::yes, else it is
    // not pinned.
    Status pin(const platform::Path& folder, game::Create create = game::Create::no);

private:
    std::set<platform::Path> m_seen;
    std::vector<platform::Dir> m_handles;
};

struct Prepared {
    platform::Path root;
    std::string canonical_root;
    std::optional<UpdateLock> lock;
    updater::ServerAddress address;
    updater::Catalog catalog;
    std::string catalog_digest;
    std::optional<platform::Dir> root_dir;
    platform::Path working_dir;
    std::optional<platform::Dir> working_dir_handle;
    bool root_existed = false;
    bool working_dir_existed = false;
    std::string mods_digest;
    bool installing = false;
    bool pending = false;
    updater::VerifiedCache old_cache;
};

struct Walk {
    flow::Plan plan;
    std::vector<transfer::PlanEntry> entries; // the files to fetch, in catalog order
    updater::VerifiedCache new_cache;
    PinnedFolders pinned; // held until the run returns
};

// The check walk over every catalog entry. Records matching files in the new cache only when `record`.
Result<Walk> check_walk(const Prepared& prepared, flow::Progress& progress, bool record);

// Apply mode after the check walk (steps from the plan comparison to the answer).
Result<flow::Plan> apply_walked(Prepared& prepared, Walk& walk, const flow::Plan& confirmed,
    flow::Progress& progress);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

} // namespace kd::transaction
