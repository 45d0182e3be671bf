#pragma once

#include "game/entry.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

// Backup folders in the working folder: the copies an apply made of the files it replaced, with a
// completion record of their digests, and the pruning of old ones after a successful apply.
namespace kd::updater {

inline constexpr std::string_view backup_prefix = "backup-";
inline constexpr std::string_view completed_record_name = "completed-v1.json";
inline constexpr std::size_t completed_record_limit = 8'388'608;
// Backups younger than this are never pruned, nor the two newest whatever their age.
inline constexpr std::uint64_t backup_keep_seconds = 1'209'600;
inline constexpr std::size_t backups_always_kept = 2;

// The file name of the backup copy of a catalog path: every '/' becomes "__".
std::string flatten_path(std::string_view entry_path);

// The name a backup copy is written under until it is whole and on the disk, then renamed to its own: a
// copy under its own name is always whole. No copy is ever named so (no catalog file type is "tmp").
std::string backup_copy_temporary(std::string_view copy_name);

// "backup-" and the nanoseconds in canonical decimal.
std::string backup_folder_name(std::uint64_t nanoseconds);

// The number of a backup folder name, only when the name is exactly backup_folder_name of it.
std::optional<std::uint64_t> backup_folder_number(std::string_view name);

// Flattened names of every entry that is not of the initial layer and whose path passes the game path rule:
// the only copies that pruning may delete.
std::set<std::string> backup_names_of_catalog(std::span<const game::Entry> entries);

// Copy name -> lowercase SHA-256 of the copy. Sorted, so the record's keys come out ascending.
using CompletedMap = std::map<std::string, std::string>;

// Writes the completion record of a backup folder; nothing when the map is empty. Failures are ignored.
void save_completed_marker(const platform::Path& backup_dir, const CompletedMap& copies);

// Deletes backups of the working folder that are older than 14 days, beyond the two newest, and whose
// every recorded copy is still exactly what was saved. Ends quietly at the first failure. Backup folders
// without a completion record lose the temporaries of copies an interrupted apply never finished, the
// copies a newer backup holds byte for byte, and the folder once empty; one as old as a recorded backup
// that goes (14 days, beyond the two newest recorded ones) goes whole when it holds nothing but copies of
// files the catalog owns.
void prune_backups(const platform::Path& working_dir, std::span<const game::Entry> entries);

} // namespace kd::updater
