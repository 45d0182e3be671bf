#pragma once

#include "common/result.h"
#include "game/entry.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The built-in list of initial-layer files: what a fresh game folder receives before anything else
// (the game executable, its libraries, GameGuard, the first settings), and the component set derived
// from it.
namespace kd::updater {

inline constexpr std::uint64_t initial_max_size = 33'554'432;

// Verifies the built-in list's signature under the built-in key (`signature`), then reads it
// (read_initial_list).
Result<std::vector<game::Entry>> load_initial_manifest();

// Reads an initial-layer list: a non-empty JSON array of entries ending with system/L2.exe, each a
// plain ASCII name directly in system/ or system/GameGuard/, layer initial, 1..33,554,432 bytes, a
// digest of 64 hexadecimal digits of either case. Fails with `manifest`. Digests come back in lower
// case, the form every later comparison uses.
Result<std::vector<game::Entry>> read_initial_list(std::string_view text);

// The paths of list that contain exactly one '/' and end with ".dll" (case-sensitive), as written.
std::set<std::string, std::less<>> initial_dll_set_of(std::span<const game::Entry> list);

// The component set of the built-in list, built on first use and kept for the process (safe against
// concurrent first use); empty when the list does not load.
const std::set<std::string, std::less<>>& initial_dll_set();

// Membership in the component set, exact comparison.
bool is_component_path(std::string_view path);

} // namespace kd::updater
