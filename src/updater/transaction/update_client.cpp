/*
 * Runs one update transaction as either a check or an apply, depending on whether a confirmed plan
 * is given. prepare gathers the lock, catalog, folder handles and marker state into one object,
 * check_walk compares the folder with the catalog, and then finish_check or apply_walked produces
 * the answer. The prepared object lives in update_client until it returns, which keeps the lock
 * and the handles held through every step.
 */
#include "updater/transaction/update_client.h"

#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"
#include "mods/mods_file.h"
#include "updater/transaction/initial_install.h"
#include "updater/transaction/layout.h"
#include "updater/transaction/markers.h"
#include "updater/transaction/transaction_run.h"

namespace kd::transaction {

namespace {

// A root typed with trailing separators names the same folder, but its lexical parent (the volume
// asked for free space when the root is still absent) would be the root itself.
platform::Path without_trailing_separators(platform::Path root)
{
    // "C:/Game/" has no file name, so it becomes "C:/Game" and the loop ends. "C:/" has no
    // relative part and is left alone, as stripping could not shorten it.
    while (!root.has_filename() && root.has_relative_path())
        root = root.parent_path();
    return root;
}

Result<Prepared> prepare(const platform::Path& root, const std::string& server, bool apply, bool is_init)
{
    Prepared prepared;
    prepared.root = root;
    // A check accepts a root that only the strict rules refuse, so a complete game there can still
    // be checked; finish_check applies the strict rules once there is work.
    auto canonical = game::validate_root(root, apply ? game::Strict::yes : game::Strict::no);
    if (!canonical)
        return std::move(canonical).error();
    prepared.canonical_root = std::move(canonical).value();

    // Taken before the catalog is loaded and the folder is looked at, so what is read below cannot
    // be changed by another transaction on the same root.
    auto lock = UpdateLock::take(prepared.canonical_root);
    if (!lock)
        return std::move(lock).error();
    prepared.lock.emplace(std::move(lock).value());

    auto address = updater::parse_server_address(server);
    if (!address)
        return std::move(address).error();
    prepared.address = std::move(address).value();
    auto loaded = updater::load_catalog(prepared.address);
    if (!loaded)
        return std::move(loaded).error();
    prepared.catalog = std::move(loaded->catalog);
    prepared.catalog_digest = std::move(loaded->digest);

    // Neither folder is created here. An absent one leaves an empty handle and a false flag, which
    // later steps can tell from an error.
    auto root_dir = game::open_dir_handle(root, game::Create::no);
    if (!root_dir)
        return std::move(root_dir).error();
    prepared.root_existed = root_dir->has_value();
    prepared.root_dir = std::move(root_dir).value();

    prepared.working_dir = working_folder_of(root);
    auto work_dir = game::open_dir_handle(prepared.working_dir, game::Create::no);
    if (!work_dir)
        return std::move(work_dir).error();
    prepared.working_dir_existed = work_dir->has_value();
    prepared.working_dir_handle = std::move(work_dir).value();

    KD_TRY(check_markers(prepared.working_dir, prepared.catalog.sequence, prepared.catalog_digest));

    auto mods = mods::mods_digest(prepared.working_dir, prepared.catalog);
    if (!mods)
        return std::move(mods).error();
    prepared.mods_digest = std::move(mods).value();

    auto installing = plan_initial_install(root, prepared.working_dir, prepared.catalog);
    if (!installing)
        return std::move(installing).error();
    prepared.installing = *installing;

    auto pending = game::probe_path(prepared.working_dir / pending_marker, game::Expect::file);
    if (!pending)
        return std::move(pending).error();
    prepared.pending = *pending == game::Probe::present;

    // The records are loaded only for a first check of a settled folder. In other runs the cache
    // stays empty, so no file passes on its metadata.
    if (!apply && is_init && !prepared.pending && !prepared.installing && prepared.working_dir_existed)
        prepared.old_cache = updater::load_verified_cache(prepared.working_dir);
    return prepared;
}

// The end of a check: refuse work in the protected folder, and keep the records of a clean full check.
Result<flow::Plan> finish_check(Prepared& prepared, Walk& walk)
{
    const bool work = !walk.entries.empty() || prepared.pending;
    if (work) {
        // Only the protected key stops the check here; a different strict failure does not replace
        // the plan.
        auto strict = game::validate_root(prepared.root, game::Strict::yes);
        if (!strict && strict.key() == keys::protected_)
            return std::move(strict).error();
    }
    // Saved only when the folder needs no work and no old records were loaded. The working folder
    // may be created for it, hence the strict root and valid game tests first. A failure on this
    // path leaves the answer unchanged.
    if (!work && prepared.old_cache.empty() && !walk.new_cache.empty()) {
        if (game::validate_root(prepared.root, game::Strict::yes) && game::game_folder_valid(prepared.root)) {
            auto handle = game::open_dir_handle(prepared.working_dir, game::Create::yes);
            if (handle && *handle)
                updater::save_verified_cache(prepared.working_dir, walk.new_cache);
        }
    }
    return std::move(walk.plan);
}

} // namespace

Result<flow::Plan> update_client(const platform::Path& root, const std::string& server,
    const std::optional<flow::Plan>& confirmed, flow::Progress& progress, bool is_init)
{
    const bool apply = confirmed.has_value();
    auto prepared = prepare(without_trailing_separators(root), server, apply, is_init);
    if (!prepared)
        return std::move(prepared).error();
    // A check that loaded no records gathers them from every file it hashes.
    const bool record = !apply && prepared->old_cache.empty();
    auto walk = check_walk(*prepared, progress, record);
    if (!walk)
        return std::move(walk).error();
    if (!apply)
        return finish_check(*prepared, *walk);
    return apply_walked(*prepared, *walk, *confirmed, progress);
}

} // namespace kd::transaction
