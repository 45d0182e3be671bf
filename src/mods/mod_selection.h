#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "mods/mod_package.h"
#include "updater/catalog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rules that decide whether a set of mods fits a game catalog, and the overlay of their files on it.
namespace kd::mods {

// The elements of value[key] that are strings passing the mod id rule, in order; empty when value[key]
// is no array (or value is no object).
std::vector<std::string> string_list_of(const json::Value& value, std::string_view key);

// Whether a site catalog entry's "min" and "max" (each used only when an unsigned integer; a max of 0
// is no bound) admit the release.
bool mod_release_in_range(const json::Value& entry, std::uint64_t release);

// Checks the packages against the catalog and each other, and lays their files over the catalog's
// entries (sha256, size and layer "mod"; the catalog's path text stays). `modVersion` for a release
// outside a package's window or a file the catalog does not list; `modConflict` for a missing
// requirement, a selected conflict (a package naming itself included) or a file two packages claim.
// After a failure the catalog is half overlaid and must be abandoned.
Status check_mod_selection(updater::Catalog& catalog, const std::vector<ModPackage>& packages);

} // namespace kd::mods
