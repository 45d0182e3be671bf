#pragma once

#include "game/entry.h"
#include "platform/platform.h"

#include <cstdint>

namespace kd::transfer {

// One file to fetch, as the update transaction's check walk found it. The transfer reads only the
// entry and the index.
struct PlanEntry {
    platform::Path target; // the game root joined with the entry path
    game::Entry entry;
    // Position, from 0, in the catalog list the check walked (after the mod overlay and the
    // initial-layer additions); it names the staging files.
    std::uint64_t index = 0;
    bool changed = false; // the file existed and differed
};

} // namespace kd::transfer
