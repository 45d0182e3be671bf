/*
 * Builds the list of mods for a root by joining two sources: the mods recorded in its working
 * folder and the catalog fetched from the site. parse_mod_catalog turns the fetched body into a
 * map by package id, list_mods pairs installed packages with their map entries, and mod_item
 * merges each pair into one ModItem, which the JSON functions then convert. A site entry supplies
 * a package only after its envelope has been verified.
 */
#include "mods/mod_catalog.h"

#include "common/build_data.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "mods/mod_selection.h"
#include "mods/mods_file.h"
#include "updater/catalog.h"
#include "updater/server_address.h"

namespace kd::mods {

namespace {

// A missing entry, a missing key and a value that is no boolean all count as disabled; the text
// "true" does not enable a mod.
bool enabled(const json::Value* entry)
{
    if (!entry)
        return false;
    const json::Value* value = json::member(*entry, "enabled");
    return value && value->is_boolean() && value->get<bool>();
}

// The entry's text when it is a non-empty string, else the fallback.
std::string text_or(const json::Value* entry, std::string_view key, const std::string& fallback)
{
    if (entry) {
        const json::Value* value = json::member(*entry, key);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
            return value->get<std::string>();
    }
    return fallback;
}

// Duplicates stay: an id named by both the package and its site entry appears twice.
void append(std::vector<std::string>& list, const std::vector<std::string>& more)
{
    list.insert(list.end(), more.begin(), more.end());
}

// The package a site catalog entry offers, from its signed envelope.
Result<ModPackage> offered_package(const json::Value& entry)
{
    const json::Value* envelope = json::member(entry, "envelope");
    if (!envelope)
        return fail(keys::badMod, "site mod catalog entry without an envelope");
    return verify_mod_envelope(*envelope);
}

} // namespace

Result<SiteModCatalog> parse_mod_catalog(std::string_view body)
{
    auto value = json::parse_strict(body, keys::badMod);
    if (!value)
        return std::move(value).error();
    const json::Value* packages = json::member(*value, "packages");
    if (!packages || !packages->is_array())
        return fail(keys::badMod, "site mod catalog without a packages array");
    // Tested before the loop, so that at most 64 signatures are verified for one body.
    if (packages->size() > max_site_mods)
        return fail(keys::badMod, "site mod catalog lists more than 64 packages");

    SiteModCatalog catalog;
    for (const auto& entry : *packages) {
        auto package = offered_package(entry);
        if (!package)
            return std::move(package).error();
        // emplace reports false for an id already present, which fails the catalog instead of
        // choosing between two entries.
        if (!catalog.emplace(package->id, entry).second)
            return fail(keys::badMod, "site mod catalog lists " + package->id + " twice");
    }
    return catalog;
}

Result<SiteModCatalog> fetch_mod_catalog()
{
    auto address = updater::parse_server_address(build_data().site_base + std::string(mod_module_path));
    if (!address)
        return std::move(address).error();
    auto body = updater::fetch_small_file(*address, "mods", max_site_catalog_bytes);
    if (!body)
        return std::move(body).error();
    return parse_mod_catalog(*body);
}

ModItem mod_item(const ModPackage& package, const ModCatalogEntry* entry, std::uint32_t installed, std::uint64_t release)
{
    ModItem item;
    item.id = package.id;
    item.version = package.version;
    item.installed = installed;
    item.bytes = mod_bytes(package);
    item.title = text_or(entry, "title", package.title);
    item.description = text_or(entry, "description", package.description);
    // ModPackage has no image to fall back on, so without a text here the item's image stays
    // empty.
    if (const json::Value* image = entry ? json::member(*entry, "image") : nullptr; image && image->is_string())
        item.image = image->get<std::string>();
    item.required = package.required;
    item.conflicts = package.conflicts;
    if (entry) {
        append(item.required, string_list_of(*entry, "requires"));
        append(item.conflicts, string_list_of(*entry, "conflicts"));
    }
    // Both windows must admit the release. With a package window of 40 to 0, release 55 passes and
    // 39 fails; with 40 to 50, 51 fails. enabled() must come before mod_release_in_range: it is
    // false for a null entry and so guards the dereference. A mod the site does not list is
    // therefore never compatible.
    item.compatible = release >= package.min_release && (package.max_release == 0 || release <= package.max_release)
        && enabled(entry) && mod_release_in_range(*entry, release);
    return item;
}

Result<ModCatalog> list_mods(const platform::Path& root, const std::string& server_address)
{
    auto valid = game::validate_root(root, game::Strict::no);
    if (!valid)
        return std::move(valid).error();
    // Pinned for the whole listing; absent folders simply hold no mods.
    auto root_dir = game::open_dir_handle(root, game::Create::no);
    if (!root_dir)
        return std::move(root_dir).error();
    const platform::Path working_folder = root / ".kestrova-update";
    auto work_dir = game::open_dir_handle(working_folder, game::Create::no);
    if (!work_dir)
        return std::move(work_dir).error();

    auto mods = read_mods_file(working_folder);
    if (!mods)
        return std::move(mods).error();

    ModCatalog listing;
    SiteModCatalog site;
    if (auto fetched = fetch_mod_catalog()) {
        site = std::move(*fetched);
        listing.online = true;
    }

    // Done before any item is made, because mod_item needs the release. An address that cannot be
    // parsed ends the listing, while a catalog that fails to load leaves the sequence at 0.
    auto address = updater::parse_server_address(server_address);
    if (!address)
        return std::move(address).error();
    if (auto loaded = updater::load_catalog(*address))
        listing.sequence = loaded->catalog.sequence;

    auto installed = mod_packages_of(*mods);
    if (!installed)
        return std::move(installed).error();

    for (const auto& package : *installed) {
        std::optional<json::Value> entry;
        // Taking the entry out of the map leaves the second loop only mods that are not installed,
        // so an installed one is not listed again there.
        if (auto found = site.find(package.id); found != site.end()) {
            entry = std::move(found->second);
            site.erase(found);
        }
        std::optional<ModPackage> offered;
        if (entry) {
            if (auto verified = offered_package(*entry))
                offered = std::move(*verified);
        }
        // With version 2 installed and version 3 on the site, the item shows version 3 and
        // installed 2. Without a verified offer it shows the installed package.
        listing.packages.push_back(mod_item(offered ? *offered : package, entry ? &*entry : nullptr, package.version,
            listing.sequence));
    }
    for (const auto& [id, entry] : site) {
        if (!enabled(&entry))
            continue;
        // The map holds entries and not packages, so the envelope is verified again to get the
        // package.
        auto package = offered_package(entry);
        if (!package)
            return std::move(package).error();
        listing.packages.push_back(mod_item(*package, &entry, 0, listing.sequence));
    }
    return listing;
}

json::Value mod_item_json(const ModItem& item)
{
    // The object keeps its keys sorted by byte.
    return json::Value{
        {"bytes", item.bytes},
        {"compatible", item.compatible},
        {"conflicts", item.conflicts},
        {"description", item.description},
        {"id", item.id},
        {"image", item.image},
        {"installed", item.installed},
        {"requires", item.required},
        {"title", item.title},
        {"version", item.version},
    };
}

json::Value mod_catalog_json(const ModCatalog& catalog)
{
    // Created as an array so that an empty listing becomes [] and not null.
    json::Value packages = json::Value::array();
    for (const auto& item : catalog.packages)
        packages.push_back(mod_item_json(item));
    return json::Value{{"online", catalog.online}, {"packages", std::move(packages)}, {"sequence", catalog.sequence}};
}

} // namespace kd::mods
