/*
 * Decides whether a run is a fresh install and, if so, extends the catalog with the initial files
 * it lacks. The marker in the working folder is looked at first, and the root's contents count
 * only when it is absent. A separate helper moves finished staging files to their targets without
 * replacing anything.
 */
#include "updater/transaction/initial_install.h"

#include "common/ascii.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/initial_list.h"
#include "updater/transaction/layout.h"

#include <string>
#include <unordered_set>

namespace kd::transaction {

namespace {

// Compares the path byte for byte, unlike the lower-cased lookup that leads here, so a spelling
// that differs only in case is not accepted.
bool has_component_entry(const updater::Catalog& catalog, std::string_view path)
{
    for (const game::Entry& entry : catalog.files) {
        if (entry.path == path && entry.layer == "component")
            return true;
    }
    return false;
}

} // namespace

Result<bool> client_dir_empty(const platform::Path& root)
{
    auto probed = game::probe_path(root, game::Expect::folder);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return true;
    auto names = platform::current().list_dir(root);
    if (!names)
        return fail(keys::disk, names.error().detail);
    for (const std::string& name : *names) {
        if (name != working_folder_name)
            return false;
    }
    return true;
}

Result<bool> plan_initial_install(const platform::Path& root, const platform::Path& working_dir,
    updater::Catalog& catalog)
{
    auto marker = game::probe_path(working_dir / installing_client_marker, game::Expect::file);
    if (!marker)
        return std::move(marker).error();
    // A marker skips the emptiness test, so an install that has already put files in the root
    // still counts as one when run again.
    if (*marker == game::Probe::absent) {
        auto empty = client_dir_empty(root);
        if (!empty)
            return std::move(empty).error();
        // The catalog is still untouched at this point.
        if (!*empty)
            return false;
    }

    std::unordered_set<std::string> paths;
    paths.reserve(catalog.files.size() + 64);
    for (const game::Entry& entry : catalog.files)
        paths.insert(ascii_lower(entry.path));

    auto initial = updater::load_initial_manifest();
    if (!initial)
        return std::move(initial).error();
    // Entries are appended as the loop goes, so a failure further on leaves the catalog partly
    // extended and the caller should not go on using it. Appending can also move the list, so
    // pointers into it must be taken afterwards.
    for (game::Entry& entry : *initial) {
        std::string lower = ascii_lower(entry.path);
        if (!paths.contains(lower)) {
            // Added paths join the set too, so a later initial entry with the same path is treated
            // as a clash.
            paths.insert(std::move(lower));
            catalog.files.push_back(std::move(entry));
            continue;
        }
        // Only the catalog's own component build of that very file may stand for it.
        if (!updater::is_component_path(entry.path) || !has_component_entry(catalog, entry.path))
            return fail(keys::manifest, "catalog file in the way of initial file " + entry.path);
    }
    return true;
}

Status move_file_into_place(const platform::Path& staging, const platform::Path& target)
{
    auto moved = platform::current().rename_no_replace(staging, target);
    // An unsafePath failure keeps its own key; every other rename failure is reported as locked,
    // with the original detail.
    if (!moved)
        return moved.key() == keys::unsafePath ? std::move(moved).error() : fail(keys::locked, moved.error().detail);
    return {};
}

} // namespace kd::transaction
