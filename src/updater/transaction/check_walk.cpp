/*
 * Walks the catalog in order and sorts out which files an update has to fetch. Each entry's folder
 * is pinned, the file is probed, and a present file is accepted through the old cache or by
 * comparing its hash. Hashing runs ahead on workers, while this loop alone takes the answers and
 * makes the decisions. Missing and differing files become plan entries, and their sizes feed the
 * totals in the plan.
 */
#include "common/ascii.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/transaction/hash_ahead.h"
#include "updater/transaction/transaction_run.h"
#include "updater/transaction/update_client.h"

namespace kd::transaction {

namespace {

// Mirrors the walk's own choice (crest texture, then the cache record): a file outside this set is
// only hashed by the walk itself, so a wrong guess costs time, never an answer.
bool likely_hashed(const Prepared& prepared, const game::Entry& entry)
{
    if (is_crest_texture(entry.path))
        return false;
    // With an old cache that holds both maps/a.unr and system/b.dll, neither a component, only
    // system/b.dll gets a job.
    return prepared.old_cache.empty() || entry.layer == "component" || entry.path.starts_with("system/")
        || !prepared.old_cache.contains(entry.path);
}

std::vector<HashJob> walk_jobs(const Prepared& prepared)
{
    std::vector<HashJob> jobs;
    const auto& files = prepared.catalog.files;
    for (std::uint64_t n = 0; n < files.size(); ++n) {
        // Jobs keep the catalog position as their index, so gaps are normal and the order stays
        // ascending, as HashAhead::take needs. They also point into the catalog's file list, which
        // must not be resized while the workers run.
        if (likely_hashed(prepared, files[n]))
            jobs.push_back({n, prepared.root / files[n].path, &files[n]});
    }
    return jobs;
}

} // namespace

// Adds without wrapping: with a = UINT64_MAX - 5 and b = 10, a exceeds UINT64_MAX - 10, so the
// result is UINT64_MAX rather than 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

Status PinnedFolders::pin(const platform::Path& folder, game::Create create)
{
    // The path is noted before the folder is opened, so the first call settles it: a later call
    // for the same path returns success without another attempt, even with a different create
    // value.
    if (!m_seen.insert(folder).second)
        return {};
    auto handle = game::open_dir_handle(folder, create);
    if (!handle)
        return std::move(handle).error();
    // An absent folder that was not to be created gives an empty handle, which counts as success.
    if (*handle)
        m_handles.push_back(std::move(**handle));
    return {};
}

bool is_crest_texture(std::string_view path)
{
    return equals_ignoring_ascii_case(path, "systextures/crest.utx");
}

Result<Walk> check_walk(const Prepared& prepared, flow::Progress& progress, bool record)
{
    Walk walk;
    const auto& files = prepared.catalog.files;
    const std::uint64_t count = files.size();
    std::uint64_t replaced_bytes = 0;
    flow::Plan& plan = walk.plan;
    // Stops and waits for its workers on every return below.
    const HashRules rules{.record = record};
    HashAhead ahead(walk_jobs(prepared), rules);

    for (std::uint64_t n = 0; n < count; ++n) {
        const game::Entry& entry = files[n];
        platform::Path target = prepared.root / entry.path;
        if (entry.layer == "initial")
            KD_TRY(walk.pinned.pin(prepared.root / "system"));
        KD_TRY(walk.pinned.pin(target.parent_path()));

        progress.report("checking", n, count, entry.path);
        KD_TRY(progress.wait_if_paused());

        auto probed = game::probe_path(target, game::Expect::file);
        if (!probed)
            return std::move(probed).error();
        bool changed = false;
        if (*probed == game::Probe::present) {
            // A crest texture that exists is accepted whatever its contents; only a missing one is
            // planned.
            if (is_crest_texture(entry.path))
                continue;
            if (!prepared.old_cache.empty() && entry.layer != "component"
                && updater::is_file_verified(prepared.old_cache, target, entry))
                continue;
            auto hashed = ahead.take(n);
            // No job had this index, so the file is hashed here under the same rules and the
            // answer means the same.
            if (!hashed)
                hashed = hash_entry(target, entry, rules);
            // An error means the comparison itself failed and ends the walk; a plain false means
            // the contents differ.
            if (!hashed->matches)
                return std::move(hashed->matches).error();
            if (*hashed->matches) {
                if (record)
                    updater::mark_file_verified(walk.new_cache, target, entry, hashed->before);
                continue;
            }
            // A present initial file with other contents stops the run instead of being planned
            // for replacement.
            if (entry.layer == "initial")
                return fail(keys::initialConflict, entry.path);
            auto info = platform::current().probe(target);
            if (!info)
                return fail(keys::disk, info.error().detail);
            replaced_bytes = saturating_add(replaced_bytes, info->size);
            changed = true;
            plan.changed += 1;
        } else {
            plan.missing += 1;
        }
        plan.bytes = saturating_add(plan.bytes, entry.size);
        plan.names.push_back(entry.path);
        // The target path is moved away here, so nothing after this may use it.
        walk.entries.push_back({std::move(target), entry, n, changed});
    }

    progress.report("checking", count, count, {});
    KD_TRY(progress.wait_if_paused());

    // Counts new and replaced bytes together: a missing file of 100 bytes plus a 300-byte file
    // replacing one of 200 needs 400 + 200 plus the slack. With nothing to fetch, not even the
    // slack is added.
    if (!walk.entries.empty())
        plan.required_space = saturating_add(saturating_add(plan.bytes, replaced_bytes), apply_slack_bytes);
    plan.catalog_digest = prepared.catalog_digest;
    plan.mods_digest = prepared.mods_digest;
    plan.components = updater::component_entries(files);
    plan.files = count;
    plan.pending = prepared.pending;
    plan.initial = prepared.installing;
    return walk;
}

} // namespace kd::transaction
