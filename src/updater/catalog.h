#pragma once

#include "common/result.h"
#include "game/entry.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The signed game catalog: the list of every file a game folder must hold. A catalog is trusted only
// when it verifies under the built-in key, passes every rule below and is not older than what the
// program already knows (the rollback guard of load_catalog).
namespace kd::updater {

struct ServerAddress;

using game::Entry;

inline constexpr std::string_view catalog_product = "kestrova-drulk-c4";
inline constexpr std::string_view catalog_channel = "stable";
inline constexpr std::uint32_t catalog_schema = 1;
inline constexpr std::size_t catalog_max_bytes = 8'388'608;
inline constexpr std::size_t catalog_max_files = 30'000;
inline constexpr std::uint64_t catalog_max_file_size = 8'589'934'592;   // 8 GiB
inline constexpr std::uint64_t catalog_max_total_size = 137'438'953'472; // 128 GiB
inline constexpr std::uint64_t catalog_max_clock_skew = 300;            // seconds
inline constexpr std::uint64_t catalog_max_validity = 31'622'400;       // 366 days
inline constexpr std::uint64_t component_min_size = 1'024;
inline constexpr std::uint64_t component_max_size = 33'554'432;
// From this sequence on a release has a second-format catalog; the default host serves no older one.
inline constexpr std::uint64_t first_second_format_sequence = 4;

struct Catalog {
    std::string product;
    std::uint32_t schema = 0;
    std::string channel;
    std::uint64_t sequence = 0;
    std::uint64_t created = 0; // Unix seconds
    std::uint64_t expires = 0; // Unix seconds; the catalog is valid while now < expires
    std::vector<Entry> files;  // in the order every later step walks them
};

// A path below the game root that a catalog or mod file may name: one of the game's top folders,
// a plain name of a game file type directly in it (see catalog.cpp for each rule).
bool game_path_allowed(std::string_view path);

// Layer component: size 1,024..33,554,432 and a path of the component set (is_component_path);
// layers base and patch: game_path_allowed; any other layer is invalid in a catalog.
bool entry_layer_valid(const Entry& entry);

// The (path, sha256) of every entry with layer component, in order.
std::vector<std::pair<std::string, std::string>> component_entries(std::span<const Entry> files);

// Reads catalog text without checking its signature or rules: JSON with exactly the catalog's and
// entries' keys and types. Fails with `manifest`.
Result<Catalog> read_catalog(std::string_view bytes);

// Verifies a catalog file and its signature under the built-in key; the first failing step decides:
// longer than 8 MiB (`manifest`), signature (`signature`), text (`manifest`), header (`manifest`),
// times against now (`expired`), entries (`manifest`).
Result<Catalog> verify_catalog(std::string_view bytes, std::string_view signature, std::uint64_t now);
// The same at the current time (unix_now).
Result<Catalog> verify_catalog(std::string_view bytes, std::string_view signature);

// The second-format catalog of the release whose first-format catalog is first: same header and the
// same entries in order once its component entries are skipped. Fails with `manifest`, also when the
// first holds a component entry.
Result<Catalog> check_catalog_v2(const Catalog& first, Catalog second);

// Whether second, without its component entries, is first entry by entry (path, size, sha256, layer).
bool same_files_ignoring_components(std::span<const Entry> first, std::span<const Entry> second);

// The folder of a release's files on the default host: empty for the base release digest, else
// "releases/<digest>/".
std::string release_path(std::string_view digest);

struct LoadedCatalog {
    Catalog catalog;
    std::string digest; // SHA-256 of the first-format file (manifest.json or the built-in catalog)
};

// The catalog to work with: the built-in one offline; online the update host's, verified, guarded
// against rollback, and from sequence 4 on its second-format catalog. Keys: those of fetch_small_file
// and verify_catalog, `rollback`, `manifest`. Changes nothing on disk.
Result<LoadedCatalog> load_catalog(const ServerAddress& address);

} // namespace kd::updater
