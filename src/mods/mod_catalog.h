#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "mods/mod_package.h"
#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The site's mod catalog and the listing behind the mod_catalog command.
namespace kd::mods {

inline constexpr std::size_t max_site_mods = 64;
inline constexpr std::size_t max_site_catalog_bytes = 4194304; // 4 MiB
// Below the site's base address.
inline constexpr std::string_view mod_module_path = "/modules/kestrova-launcher/v1";

// One element of the site's mod catalog, kept whole: "envelope" (verified), "enabled", "min", "max",
// "requires", "conflicts", "title", "description", "image" are read where they are used, other keys are
// ignored.
using ModCatalogEntry = json::Value;

// Package id (from the verified payload) to the whole catalog entry, in ascending id order.
using SiteModCatalog = std::map<std::string, ModCatalogEntry>;

// A site catalog body: JSON whose "packages" is an array of at most 64 entries, each with an envelope
// that verifies, no id twice. `badMod` or `signature`; one bad entry fails the whole catalog.
Result<SiteModCatalog> parse_mod_catalog(std::string_view body);

// GET <site base>/modules/kestrova-launcher/v1/mods (at most 4 MiB), read by parse_mod_catalog. The
// keys of parse_server_address and fetch_small_file are passed on.
Result<SiteModCatalog> fetch_mod_catalog();

// One mod as the interface lists it.
struct ModItem {
    std::string id;
    std::uint32_t version = 0;   // of the package shown
    std::uint32_t installed = 0; // installed version; 0 when not installed
    std::string title;
    std::string description;
    std::string image;
    std::uint64_t bytes = 0;     // sum of the package's file sizes
    bool compatible = false;
    std::vector<std::string> required; // "requires"
    std::vector<std::string> conflicts;
};

struct ModCatalog {
    bool online = false;         // the site's catalog was read
    std::vector<ModItem> packages;
    std::uint64_t sequence = 0;  // the game release; 0 when the game catalog cannot be loaded
};

// The item of a package with its site entry (nullptr when the site does not list it). The entry's
// title, description and image take the package's place when given; its requirements and conflicts
// are added to the package's. Compatible only when the release fits the package's window and the
// entry's, and the entry is enabled.
ModItem mod_item(const ModPackage& package, const ModCatalogEntry* entry, std::uint32_t installed, std::uint64_t release);

// The installed mods (each shown with its site entry's package when the site lists it) and then the
// site's other enabled mods, each group in ascending id order. A failing site catalog only clears
// "online"; a failing game catalog only makes the release 0. Other failures: the keys of
// validate_root, open_dir_handle, read_mods_file, parse_server_address and mod_packages_of.
Result<ModCatalog> list_mods(const platform::Path& root, const std::string& server_address);

// JSON answers, keys in ascending byte order.
json::Value mod_item_json(const ModItem& item);
json::Value mod_catalog_json(const ModCatalog& catalog);

} // namespace kd::mods
