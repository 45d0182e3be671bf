/*
 * Loads the record of installed mods, turns the recorded envelopes back into verified packages and
 * reduces the record to one digest. Control runs in one direction: mods_digest reads the map,
 * verifies it, lays the packages over the catalog and then hashes the text, and the first failure
 * ends the chain. The hash is taken over newly serialized text, so neither the layout of the file
 * on disk nor the order of its top-level members affects it.
 */
#include "mods/mods_file.h"

#include "common/sha256.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "mods/mod_selection.h"
#include "updater/bounded_read.h"

namespace kd::mods {

Result<ModsMap> read_mods_file(const platform::Path& working_folder)
{
    const platform::Path path = working_folder / "mods.json";
    auto probed = game::probe_path(path, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return ModsMap{};
    auto file = game::open_file_read(path);
    if (!file)
        return std::move(file).error();
    // The extra byte makes an oversized file visible: exactly 4194304 bytes pass the test below,
    // while 4194305 are refused.
    auto text = updater::read_at_most(*file, max_mods_file_bytes + 1);
    if (!text)
        return std::move(text).error();
    if (text->size() > max_mods_file_bytes)
        return fail(keys::badMod, "mods.json is larger than 4 MiB");

    auto value = json::parse_strict(*text, keys::badMod);
    if (!value)
        return std::move(value).error();
    if (!value->is_object())
        return fail(keys::badMod, "mods.json is not an object");
    if (value->size() > max_installed_mods)
        return fail(keys::badMod, "mods.json has more than 64 members");
    ModsMap mods;
    for (auto& [name, member] : value->items())
        mods.emplace(name, member);
    return mods;
}

Result<std::vector<ModPackage>> mod_packages_of(const ModsMap& mods)
{
    std::vector<ModPackage> packages;
    packages.reserve(mods.size());
    for (const auto& [name, envelope] : mods) {
        auto package = verify_mod_envelope(envelope);
        if (!package)
            return std::move(package).error();
        // An envelope can be valid and still sit under another mod's name, so the id it carries
        // has to agree with the member name.
        if (package->id != name)
            return fail(keys::badMod, "package " + package->id + " recorded as " + name);
        packages.push_back(std::move(*package));
    }
    return packages;
}

Result<std::string> mods_file_text(const ModsMap& mods)
{
    try {
        json::Value object = json::Value::object();
        for (const auto& [name, value] : mods)
            object[name] = value;
        return object.dump();
    } catch (const std::exception& error) {
        return fail(keys::badMod, error.what());
    }
}

Result<std::string> mods_digest(const platform::Path& working_folder, updater::Catalog& catalog)
{
    auto mods = read_mods_file(working_folder);
    if (!mods)
        return std::move(mods).error();
    auto packages = mod_packages_of(*mods);
    if (!packages)
        return std::move(packages).error();
    // Comes before the hashing, so a digest is handed out only for a selection the catalog
    // accepted.
    KD_TRY(check_mod_selection(catalog, *packages));
    auto text = mods_file_text(*mods);
    if (!text)
        return std::move(text).error();
    return sha256_hex(*text);
}

} // namespace kd::mods
