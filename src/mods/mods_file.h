#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "mods/mod_package.h"
#include "platform/platform.h"
#include "updater/catalog.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// mods.json in the working folder: what should be installed. Member name: mod id; member value: the
// envelope of the site catalog entry that was installed, with that entry's "requires" and "conflicts".
namespace kd::mods {

inline constexpr std::size_t max_mods_file_bytes = 4194304; // 4 MiB
inline constexpr std::size_t max_installed_mods = 64;

// Member name to value, in ascending byte order of the names.
using ModsMap = std::map<std::string, json::Value>;

// The members of <working folder>/mods.json; empty when the file is absent. `unsafePath` for a link or
// folder there, `disk` (or `unsafePath` from the open) when it cannot be read, `badMod` for more than
// 4 MiB, no JSON object or more than 64 members.
Result<ModsMap> read_mods_file(const platform::Path& working_folder);

// The verified package of every member, in member order: the keys of verify_mod_envelope, or `badMod`
// when a package's id is not its member name.
Result<std::vector<ModPackage>> mod_packages_of(const ModsMap& mods);

// The map as mods.json holds it: compact JSON, members in ascending name order. `badMod` when it
// cannot be written.
Result<std::string> mods_file_text(const ModsMap& mods);

// Lays the installed mods over the catalog (check_mod_selection) and answers the SHA-256 (lowercase
// hexadecimal) of mods_file_text of what mods.json holds; without mods.json that of "{}". The keys of
// the steps; after a failure the catalog must be abandoned.
Result<std::string> mods_digest(const platform::Path& working_folder, updater::Catalog& catalog);

} // namespace kd::mods
