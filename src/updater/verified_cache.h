#pragma once

#include "game/entry.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The verified-files cache of a game folder: per catalog file, the entry digest it was verified against
// and its size and time stamps at that moment, so that the first check after start can take an unchanged
// file as verified from its metadata alone.
namespace kd::updater {

inline constexpr std::string_view verified_cache_name = "verified-v1.json";
// Both ways: a longer text is neither written nor read.
inline constexpr std::size_t verified_cache_limit = 8'388'608;

struct VerifiedRecord {
    std::string sha256;              // of the catalog entry the file matched
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;    // Windows file times (100 ns since 1601)
    std::uint64_t creation_time = 0;

    bool operator==(const VerifiedRecord&) const = default;
};

// Catalog path (as the catalog writes it) -> record. Sorted, so the file's keys come out ascending.
using VerifiedCache = std::map<std::string, VerifiedRecord>;

// The cache of the working folder; empty when the file is absent, unreadable, larger than the limit or
// not exactly the expected shape.
VerifiedCache load_verified_cache(const platform::Path& working_dir);

// Replaces the cache file (compact JSON) unless the text would pass the limit. Failures are ignored.
void save_verified_cache(const platform::Path& working_dir, const VerifiedCache& cache);

// The record the file would get now: none when it cannot be opened or read, or its size is not the entry's.
std::optional<VerifiedRecord> verified_record_for(const platform::Path& file, const game::Entry& entry);

// Whether the cache vouches for the file without hashing it. Never for initial or mod files, nor for
// anything under system/.
bool is_file_verified(const VerifiedCache& cache, const platform::Path& file, const game::Entry& entry);

// Records a file that has just been hashed and matched. `before` is its record taken before hashing: the
// file is recorded only when it still looks exactly like that, so a file changed while it was being read
// is never trusted later. Nothing for initial or mod files.
void mark_file_verified(VerifiedCache& cache, const platform::Path& file, const game::Entry& entry,
    const std::optional<VerifiedRecord>& before);

// The cache as it is written: compact, keys ascending. Exposed for the size rule and its tests.
std::string serialize_verified_cache(const VerifiedCache& cache);

} // namespace kd::updater
