/*
 * Tests a set of mods against the game catalog and each other, and writes their file data into the
 * catalog as it goes. check_mod_selection works from the packages alone; string_list_of and
 * mod_release_in_range read the optional lists and bounds of a JSON entry and tolerate unfit
 * values.
 */
#include "mods/mod_selection.h"

#include "common/ascii.h"
#include "common/text_keys.h"

#include <set>
#include <unordered_map>

namespace kd::mods {

std::vector<std::string> string_list_of(const json::Value& value, std::string_view key)
{
    std::vector<std::string> list;
    const json::Value* array = json::member(value, key);
    if (!array || !array->is_array())
        return list;
    // Unfit elements are skipped without an error and duplicates stay: ["hd-sky", 7, "HD"] gives
    // only "hd-sky".
    for (const auto& element : *array) {
        if (element.is_string() && mod_id_valid(element.get_ref<const std::string&>()))
            list.push_back(element.get<std::string>());
    }
    return list;
}

bool mod_release_in_range(const json::Value& entry, std::uint64_t release)
{
    std::optional<std::uint64_t> min;
    std::optional<std::uint64_t> max;
    if (const json::Value* value = json::member(entry, "min"))
        min = json::as_u64(*value);
    if (const json::Value* value = json::member(entry, "max"))
        max = json::as_u64(*value);
    // A bound that is missing or not an unsigned integer does not restrict. With min 40 and max 0,
    // release 55 is admitted and 39 is not.
    return (!min || release >= *min) && (!max || *max == 0 || release <= *max);
}

Status check_mod_selection(updater::Catalog& catalog, const std::vector<ModPackage>& packages)
{
    // Filled with every id before the checks start, so a package may require one that comes later
    // in the list.
    std::set<std::string, std::less<>> selected;
    for (const auto& package : packages)
        selected.insert(package.id);

    // Catalog paths are unique ignoring ASCII case, so a mod file names at most one of them.
    std::unordered_map<std::string, std::size_t> position_of;
    position_of.reserve(catalog.files.size());
    for (std::size_t i = 0; i < catalog.files.size(); ++i)
        position_of.emplace(ascii_lower(catalog.files[i].path), i);
    // One flag per catalog file, by index. The flags last across all packages, and two files whose
    // paths differ only in letter case collide even within one package.
    std::vector<bool> claimed(catalog.files.size(), false);

    for (const auto& package : packages) {
        if (catalog.sequence < package.min_release || (package.max_release != 0 && catalog.sequence > package.max_release))
            return fail(keys::modVersion, package.id + " does not fit release " + std::to_string(catalog.sequence));
        for (const auto& id : package.required) {
            if (!selected.contains(id))
                return fail(keys::modConflict, package.id + " requires " + id);
        }
        for (const auto& id : package.conflicts) {
            if (selected.contains(id))
                return fail(keys::modConflict, package.id + " conflicts with " + id);
        }
        for (const auto& file : package.files) {
            auto found = position_of.find(ascii_lower(file.path));
            if (found == position_of.end())
                return fail(keys::modVersion, package.id + " replaces a file the catalog does not list: " + file.path);
            if (claimed[found->second])
                return fail(keys::modConflict, package.id + " claims a file another mod claims: " + file.path);
            claimed[found->second] = true;
            auto& entry = catalog.files[found->second];
            entry.sha256 = file.sha256;
            entry.size = file.size;
            entry.layer = "mod";
        }
    }
    return {};
}

} // namespace kd::mods
