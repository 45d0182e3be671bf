/*
 * Switches one mod on or off by rewriting the recorded selection and letting the update
 * transaction bring the files into line. The map read from mods.json is the working state: the
 * mod's old record is taken out first, an enable puts a new one in, and the dependency checks then
 * see the selection as it would become. Nothing is written to mods.json until those checks pass.
 * Lower-case paths of the old and new packages are gathered on the way and decide at the end
 * whether the resulting plan may be applied without asking the player.
 */
#include "updater/transaction/mod_switch.h"

#include "common/ascii.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "mods/mod_catalog.h"
#include "mods/mod_package.h"
#include "mods/mod_selection.h"
#include "mods/mods_file.h"
#include "updater/catalog.h"
#include "updater/server_address.h"
#include "updater/transaction/layout.h"
#include "updater/transaction/markers.h"
#include "updater/transaction/update_client.h"

#include <algorithm>
#include <set>

namespace kd::transaction {

namespace {

// Paths go in lower case because the plan's names are lowered before the lookup, so "System/A.dll"
// and "system/a.dll" count as one file.
void add_paths(std::set<std::string>& paths, const mods::ModPackage& package)
{
    for (const game::Entry& file : package.files)
        paths.insert(ascii_lower(file.path));
}

bool contains(const std::vector<std::string>& ids, std::string_view id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A failed probe keeps its own key; only a probe that worked and found nothing becomes noGame.
Status require_present(Result<game::Probe> probed)
{
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return fail(keys::noGame);
    return {};
}

Status require_folder(const platform::Path& folder)
{
    // Opened without creating, so a mistyped root ends in noGame and does not leave a new empty
    // folder behind.
    auto handle = game::open_dir_handle(folder, game::Create::no);
    if (!handle)
        return std::move(handle).error();
    if (!*handle)
        return fail(keys::noGame, folder.string());
    return {};
}

// Requirements and conflicts over the whole new selection, by the recorded lists and by the site's.
Status check_dependencies(const mods::ModsMap& map, const mods::SiteModCatalog& site)
{
    // A conflict may be declared on one side only. If A lists B and B does not list A, the pair is
    // still found when the loop reaches A, so each member's own list is enough.
    for (const auto& [member, value] : map) {
        for (const std::string& other : mods::string_list_of(value, "conflicts")) {
            if (map.contains(other))
                return fail(keys::modConflict, member + " conflicts with " + other);
        }
        // An installed mod the site does not list is held only to the conflicts recorded in the
        // map.
        auto entry = site.find(member);
        if (entry == site.end())
            continue;
        for (const std::string& other : mods::string_list_of(entry->second, "requires")) {
            if (!map.contains(other))
                return fail(keys::modConflict, member + " requires " + other);
        }
        for (const std::string& other : mods::string_list_of(entry->second, "conflicts")) {
            if (map.contains(other))
                return fail(keys::modConflict, member + " conflicts with " + other);
        }
    }
    return {};
}

// The site's offer of the mod, recorded into the map; its files join the switch path set.
Status enable_from_site(mods::ModsMap& map, const std::string& id, std::uint32_t version, std::uint64_t release,
    std::set<std::string>& switch_paths, mods::SiteModCatalog& site)
{
    auto fetched = mods::fetch_mod_catalog();
    if (!fetched)
        return std::move(fetched).error();
    // Handed back to the caller so that check_dependencies judges the selection by the same site
    // answer the offer came from.
    site = std::move(fetched).value();
    auto entry = site.find(id);
    if (entry == site.end())
        return fail(keys::badMod, "the site does not offer " + id);
    const json::Value* envelope = json::member(entry->second, "envelope");
    if (!envelope)
        return fail(keys::badMod, "no envelope for " + id);
    auto package = mods::verify_mod_envelope(*envelope);
    if (!package)
        return std::move(package).error();
    const json::Value* enabled = json::member(entry->second, "enabled");
    // The version compared is the one inside the verified envelope. The order of the tests
    // matters: the flag must exist and be a boolean before get<bool> reads it. A flag that is
    // missing, false or of another type refuses the mod.
    if (package->version != version || !enabled || !enabled->is_boolean() || !enabled->get<bool>()
        || !mods::mod_release_in_range(entry->second, release))
        return fail(keys::modVersion, id);
    add_paths(switch_paths, *package);

    // The site's lists are stored beside the envelope's own members, so a later switch can check
    // them from mods.json; check_disable does so without asking the site.
    json::Value member = *envelope;
    member["requires"] = mods::string_list_of(entry->second, "requires");
    member["conflicts"] = mods::string_list_of(entry->second, "conflicts");
    map.insert_or_assign(id, std::move(member));
    // Every later read refuses a larger map, so one is never written.
    if (map.size() > mods::max_installed_mods)
        return fail(keys::badMod, "more than 64 installed mods");
    return {};
}

Status check_disable(const mods::ModsMap& map, const std::string& id)
{
    // The mod being disabled has already left the map, so what is searched here is the mods that
    // would stay. Both sources count: the requirements in each package and the "requires" list
    // recorded from the site.
    auto packages = mods::mod_packages_of(map);
    if (!packages)
        return std::move(packages).error();
    for (const mods::ModPackage& package : *packages) {
        if (contains(package.required, id))
            return fail(keys::modConflict, package.id + " requires " + id);
    }
    for (const auto& [member, value] : map) {
        if (contains(mods::string_list_of(value, "requires"), id))
            return fail(keys::modConflict, member + " requires " + id);
    }
    return {};
}

} // namespace

Result<flow::Plan> apply_mod_switch(const platform::Path& root, const std::string& server, const std::string& id,
    std::uint32_t version, bool enable, flow::Progress& progress)
{
    auto canonical = game::validate_root(root, game::Strict::yes);
    if (!canonical)
        return std::move(canonical).error();
    KD_TRY(require_folder(root));
    KD_TRY(require_folder(root / "system"));
    KD_TRY(require_present(game::probe_path(root / "system" / "L2.exe", game::Expect::file)));
    if (!mods::mod_id_valid(id))
        return fail(keys::noGame, "invalid mod id");

    const platform::Path working_dir = working_folder_of(root);
    // The working folder is created here if needed, since mods.json is written into it later.
    auto work_handle = game::open_dir_handle(working_dir, game::Create::yes);
    if (!work_handle)
        return std::move(work_handle).error();

    auto address = updater::parse_server_address(server);
    if (!address)
        return std::move(address).error();
    auto loaded = updater::load_catalog(*address);
    if (!loaded)
        return std::move(loaded).error();
    updater::Catalog& catalog = loaded->catalog;
    const std::uint64_t release = catalog.sequence;
    // Comes before the selection is read or changed, so a catalog refused by the markers leaves
    // mods.json as it was.
    KD_TRY(check_markers(working_dir, catalog.sequence, loaded->digest));

    auto read = mods::read_mods_file(working_dir);
    if (!read)
        return std::move(read).error();
    mods::ModsMap map = std::move(read).value();

    std::set<std::string> switch_paths;
    // extract both finds the old record and removes it. For a disable that removal is the whole
    // change to the selection.
    auto member = map.extract(id);
    if (member) {
        auto installed = mods::verify_mod_envelope(member.mapped());
        if (!installed)
            return std::move(installed).error();
        // Enabling an installed mod must raise its version: with 3 installed, a request for 3 or 2
        // fails and 4 goes on. A disable skips this test.
        if (enable && version <= installed->version)
            return fail(keys::rollback, id + " is installed at this version or a newer one");
        // The old package's files belong to the switch too, because a file in the plan may come
        // from the version being replaced or removed.
        add_paths(switch_paths, *installed);
    } else if (!enable) {
        return fail(keys::changedPlan, id + " is not installed");
    }

    if (enable) {
        mods::SiteModCatalog site;
        KD_TRY(enable_from_site(map, id, version, release, switch_paths, site));
        KD_TRY(check_dependencies(map, site));
        auto packages = mods::mod_packages_of(map);
        if (!packages)
            return std::move(packages).error();
        KD_TRY(mods::check_mod_selection(catalog, *packages));
    } else {
        KD_TRY(check_disable(map, id));
    }

    auto text = mods::mods_file_text(map);
    if (!text)
        return std::move(text).error();
    if (text->size() > mods::max_mods_file_bytes)
        return fail(keys::badMod, "mods.json would pass 4 MiB");
    // The last point where a pause or cancel takes effect before the new selection is on disk.
    KD_TRY(progress.wait_if_paused());
    KD_TRY(game::write_file_atomic(working_dir / mods_file_name, *text));

    // No confirmed plan makes this a check, run against the selection just written.
    auto checked = transaction::update_client(root, server, std::nullopt, progress, false);
    if (!checked)
        return checked;
    // A pending update, or a plan with nothing to fetch, is answered as it stands and not applied
    // from here.
    if (checked->pending || checked->names.empty())
        return checked;
    for (const std::string& name : checked->names) {
        // Anything else to fetch waits for the player's confirmation, as for any update.
        if (!switch_paths.contains(ascii_lower(name)))
            return checked;
    }
    // The plan just made serves as the confirmation. update_client plans again and answers
    // changedPlan if the two differ.
    return transaction::update_client(root, server, std::move(checked).value(), progress, false);
}

} // namespace kd::transaction
