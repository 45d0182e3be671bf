#include "common/clock.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"
#include "transfer/transfer.h"
#include "updater/backups.h"
#include "updater/transaction/hash_ahead.h"
#include "updater/transaction/initial_install.h"
#include "updater/transaction/layout.h"
#include "updater/transaction/markers.h"
#include "updater/transaction/transaction_run.h"
#include "updater/transaction/update_client.h"

#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kd::transaction {

namespace {

// Bytes the downloads still need on the disk: staging files of this plan that are already complete take
// no more space, so an interrupted large install on a nearly full disk can still be resumed.
std::uint64_t space_still_needed(const Prepared& prepared, const Walk& walk)
{
    std::uint64_t complete = 0;
    for (const transfer::PlanEntry& item : walk.entries) {
        auto info = platform::current().probe(transfer::part_file_path(prepared.working_dir, item.index, item.entry));
        // A partly written staging file counts as nothing, so its full size stays in the need; a
        // failed probe is treated the same way.
        if (info && info->kind == platform::Kind::file && info->size == item.entry.size)
            complete = saturating_add(complete, item.entry.size);
    }
    const std::uint64_t required = walk.plan.required_space;
    // The comparison keeps the unsigned subtraction from wrapping. With 1,000 bytes required and
    // complete staging files of 300 and 200, 500 are still needed.
    return required > complete ? required - complete : 0;
}

Status check_free_space(const Prepared& prepared, const Walk& walk)
{
    // When the root did not exist at the start, its parent stands in for the volume that will hold
    // it.
    const platform::Path& volume_of = prepared.root_existed ? prepared.root : prepared.root.parent_path();
    auto free = platform::current().free_space(volume_of);
    if (!free)
        return fail(keys::disk, free.error().detail);
    std::uint64_t needed = space_still_needed(prepared, walk);
    // Exactly as many free bytes as needed is enough.
    if (*free < needed)
        return fail(keys::space, std::to_string(needed) + " bytes needed, " + std::to_string(*free) + " free");
    return {};
}

// Nanoseconds since 1970 for the backup folder's name; a clock before 1970 cannot name one.
Result<std::uint64_t> backup_stamp()
{
    auto since_epoch = kd::clock().wall().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Tested while still signed: cast first, -1 would become a huge stamp instead of an error.
    if (nanoseconds < 0)
        return fail(keys::disk, "system clock before 1970");
    return static_cast<std::uint64_t>(nanoseconds);
}

// With Create::no a missing folder can come back as success without a handle, so a caller that
// needs the folder must test the inner value too.
Result<std::optional<platform::Dir>> open_required_dir(const platform::Path& folder, game::Create create)
{
    return game::open_dir_handle(folder, create);
}

// Copies in flight at once, at most: each holds a descriptor until its batch is flushed.
constexpr std::size_t backup_batch = 64;

// Copies every file the apply will replace into the backup folder, before the first one is replaced, and
// records each copy's digest, read back from the disk. A copy is written under a temporary name and only
// renamed to its own once whole and flushed, so that a copy under its own name is never a truncated one,
// even after a kill; the copies are flushed a batch at a time and the folder once at the end, so that a
// large update does not wait for the disk once per file.
Status back_up_changed(const Walk& walk, PinnedFolders& folders, const platform::Path& backup_dir,
    updater::CompletedMap& completed)
{
    auto& os = platform::current();
    struct Copy {
        platform::Path temporary;
        platform::Path name;
        platform::File file;
    };
    std::vector<Copy> batch;
    // A copy that was not wholly written and flushed is no backup: the temporaries not yet named go.
    auto discard = [&](Error error) {
        for (Copy& copy : batch) {
            copy.file.close();
            (void)os.remove_file(copy.temporary);
        }
        batch.clear();
        return error;
    };
    auto disk = [&](const Error& error) { return discard(fail(keys::disk, error.detail)); };
    auto settle = [&]() -> Status {
        std::vector<std::intptr_t> natives;
        for (const Copy& copy : batch)
            natives.push_back(copy.file.native());
        if (auto flushed = os.flush_files(natives); !flushed)
            return disk(flushed.error());
        while (!batch.empty()) {
            Copy& copy = batch.back();
            copy.file.close();
            if (auto named = os.rename_no_replace(copy.temporary, copy.name); !named)
                return disk(named.error());
            batch.pop_back();
        }
        return {};
    };

    std::vector<std::byte> buffer(transfer::copy_buffer_bytes);
    std::vector<std::string> names;
    for (const transfer::PlanEntry& item : walk.entries) {
        if (!item.changed)
            continue;
        if (auto pinned = folders.pin(item.target.parent_path(), game::Create::yes); !pinned)
            return discard(std::move(pinned).error());
        auto exists = game::probe_path(item.target, game::Expect::file);
        if (!exists)
            return discard(std::move(exists).error());
        if (*exists == game::Probe::absent)
            return discard(fail(keys::changedPlan, item.entry.path));
        auto source = game::open_file_read(item.target);
        if (!source)
            return discard(std::move(source).error());
        names.push_back(updater::flatten_path(item.entry.path));
        const platform::Path name = backup_dir / names.back();
        const platform::Path temporary = backup_dir / updater::backup_copy_temporary(names.back());
        auto out = game::create_file_write(temporary);
        if (!out)
            return disk(out.error());
        batch.push_back({temporary, name, std::move(*out)});
        for (;;) {
            auto n = source->read(buffer);
            if (!n)
                return disk(n.error());
            if (*n == 0)
                break;
            auto written = batch.back().file.write(std::span<const std::byte>(buffer.data(), *n));
            if (!written)
                return disk(written.error());
        }
        if (batch.size() == backup_batch)
            KD_TRY(settle());
    }
    KD_TRY(settle());
    if (names.empty())
        return {};
    // The originals are replaced next: the copies' names must be on the disk before that.
    if (auto flushed = os.flush_dir(backup_dir); !flushed)
        return fail(keys::disk, flushed.error().detail);
    for (const std::string& name : names) {
        auto reread = game::open_file_read(backup_dir / name);
        if (!reread)
            return fail(keys::disk, reread.error().detail);
        auto digest = game::sha256_of_file(*reread);
        if (!digest)
            return fail(keys::disk, digest.error().detail);
        completed[name] = std::move(digest).value();
    }
    return {};
}

// A hash answer as the step needs it: its failure, or `integrity` for another content.
Status require_match(Hashed hashed, const platform::Path& file)
{
    if (!hashed.matches)
        return std::move(hashed.matches).error();
    if (!*hashed.matches)
        return fail(keys::integrity, file.string());
    return {};
}

// The answer for job `index`, from the workers or hashed now.
Hashed take_hashed(HashAhead& ahead, std::uint64_t index, const platform::Path& file, const game::Entry& entry,
    HashRules rules)
{
    auto hashed = ahead.take(index);
    return hashed ? std::move(*hashed) : hash_entry(file, entry, rules);
}

// Staging files must be the launcher's own: one with another name too is refused.
constexpr HashRules staging_rules{.links = game::Links::single};

// What the verify stage proved of each staging file, by its position in the plan: while a file still
// shows these attributes, it holds the bytes that matched, so the later steps need not read it again. After
// the file is moved into place they are the placed file's.
using Proofs = std::vector<std::optional<platform::FileInfo>>;

// The staging file of every file to fetch, by its position in the plan, but those already proven.
std::vector<HashJob> staging_jobs(const Prepared& prepared, const Walk& walk, const Proofs& proofs)
{
    std::vector<HashJob> jobs;
    jobs.reserve(walk.entries.size());
    for (std::uint64_t i = 0; i < walk.entries.size(); ++i) {
        const transfer::PlanEntry& item = walk.entries[i];
        if (i < proofs.size() && proofs[i])
            continue;
        jobs.push_back({i, transfer::part_file_path(prepared.working_dir, item.index, item.entry), &item.entry});
    }
    return jobs;
}

// Whether the file at the path is still the proven one; a file that is not loses its proof.
bool still_proven(const platform::Path& file, std::optional<platform::FileInfo>& proof)
{
    if (!proof)
        return false;
    auto now = platform::current().probe(file);
    if (now && still_as_proven(*now, *proof))
        return true;
    proof.reset();
    return false;
}

// Asked at the start, again after the downloads, which can last long enough for the game to be
// started, and before each component file is moved.
Status refuse_running_game(const platform::Path& root)
{
    if (game::game_running(root))
        return fail(keys::alreadyRunning);
    return {};
}

// Removes a marker and makes the removal durable before anything that relies on it.
Status remove_marker(const platform::Path& path)
{
    auto removed = platform::current().remove_file(path);
    if (!removed)
        return fail(keys::disk, removed.error().detail);
    if (auto flushed = platform::current().flush_dir(path.parent_path()); !flushed)
        return fail(keys::disk, flushed.error().detail);
    return {};
}

// Checks one staging file and moves it into place (its original, if any, is backed up already). Each folder
// is opened (and created) once for the whole apply, which keeps it pinned. A staging file still as the
// verify stage proved it is not read again; its proof passes to the placed file when the move left it
// untouched.
Status apply_entry(const Prepared& prepared, const transfer::PlanEntry& item, std::uint64_t position,
    HashAhead& staged, PinnedFolders& folders, std::optional<platform::FileInfo>& proof)
{
    const game::Entry& entry = item.entry;
    if (entry.layer == "initial")
        KD_TRY(folders.pin(prepared.root / "system", game::Create::yes));
    KD_TRY(folders.pin(item.target.parent_path(), game::Create::yes));

    platform::Path staging = transfer::part_file_path(prepared.working_dir, item.index, entry);
    auto exists = game::probe_path(item.target, game::Expect::file);
    if (!exists)
        return std::move(exists).error();
    if ((*exists == game::Probe::present) != item.changed)
        return fail(keys::changedPlan, entry.path);
    if (!still_proven(staging, proof))
        KD_TRY(require_match(take_hashed(staged, position, staging, entry, staging_rules), staging));
    if (entry.layer == "component")
        KD_TRY(refuse_running_game(prepared.root));
    if (entry.layer == "initial") {
        KD_TRY(move_file_into_place(staging, item.target));
    } else if (auto moved = platform::current().rename_replace(staging, item.target); !moved) {
        return moved.key() == keys::unsafePath ? std::move(moved).error() : fail(keys::locked, moved.error().detail);
    }
    if (proof) {
        auto placed = platform::current().probe(item.target);
        if (placed && moved_as_proven(*placed, *proof))
            proof = *placed;
        else
            proof.reset();
    }
    return {};
}

// The folders whose entries the apply changed, flushed once each after the last rename: the `installed`
// marker that follows must never be on the disk before the files it records.
Status flush_folders(const std::set<platform::Path>& folders)
{
    for (const platform::Path& folder : folders) {
        if (auto flushed = platform::current().flush_dir(folder); !flushed)
            return game::disk_or_unsafe(std::move(flushed).error());
    }
    return {};
}

// Every catalog file once more after the apply; matching files are recorded in the new cache. The files are
// hashed a few at a time ahead of the loop, which still decides in catalog order. A file placed by this
// apply that is still as its proof shows (by catalog index in `placed`) holds the bytes that matched.
Status final_verification(const Prepared& prepared, Walk& walk, PinnedFolders& folders, flow::Progress& progress,
    std::unordered_map<std::uint64_t, platform::FileInfo> placed)
{
    const auto& files = prepared.catalog.files;
    const std::uint64_t count = files.size();
    std::unordered_set<std::string> fetched(walk.plan.names.begin(), walk.plan.names.end());
    auto counts_when_present = [&](const game::Entry& entry) {
        return is_crest_texture(entry.path) && !fetched.contains(entry.path);
    };
    constexpr HashRules rules{.record = true};
    std::vector<HashJob> jobs;
    jobs.reserve(files.size());
    for (std::uint64_t m = 0; m < count; ++m) {
        if (!counts_when_present(files[m]) && !placed.contains(m))
            jobs.push_back({m, prepared.root / files[m].path, &files[m]});
    }
    HashAhead ahead(std::move(jobs), rules);

    for (std::uint64_t m = 0; m < count; ++m) {
        const game::Entry& entry = files[m];
        platform::Path target = prepared.root / entry.path;
        progress.report("verify", m, count, entry.path);
        KD_TRY(folders.pin(target.parent_path()));
        if (counts_when_present(entry)) {
            auto exists = game::probe_path(target, game::Expect::file);
            if (!exists)
                return std::move(exists).error();
            if (*exists == game::Probe::present)
                continue;
        }
        if (auto proof = placed.find(m); proof != placed.end()) {
            auto before = updater::verified_record_for(target, entry);
            std::optional<platform::FileInfo> kept = proof->second;
            if (still_proven(target, kept)) {
                updater::mark_file_verified(walk.new_cache, target, entry, before);
                continue;
            }
        }
        Hashed hashed = take_hashed(ahead, m, target, entry, rules);
        auto before = std::move(hashed.before);
        KD_TRY(require_match(std::move(hashed), target));
        updater::mark_file_verified(walk.new_cache, target, entry, before);
    }
    return {};
}

} // namespace

Result<flow::Plan> apply_walked(Prepared& prepared, Walk& walk, const flow::Plan& confirmed,
    flow::Progress& progress)
{
    const flow::Plan& plan = walk.plan;
    if (!flow::same_plan(confirmed, plan))
        return fail(keys::changedPlan, "the folder changed since the check");
    KD_TRY(refuse_running_game(prepared.root));
    KD_TRY(check_free_space(prepared, walk));

    auto root_dir = open_required_dir(prepared.root, game::Create::yes);
    if (!root_dir)
        return std::move(root_dir).error();
    auto again = game::validate_root(prepared.root, game::Strict::yes);
    if (!again)
        return std::move(again).error();
    if (*again != prepared.canonical_root)
        return fail(keys::unsafePath, "the root moved since the start");
    auto work_dir = open_required_dir(prepared.working_dir, game::Create::yes);
    if (!work_dir)
        return std::move(work_dir).error();
    // The markers are written into the working folder: it must not vanish from the root after a power loss.
    if (!prepared.working_dir_existed) {
        if (auto flushed = platform::current().flush_dir(prepared.root); !flushed)
            return game::disk_or_unsafe(std::move(flushed).error());
    }
    KD_TRY(check_markers(prepared.working_dir, prepared.catalog.sequence, prepared.catalog_digest));
    const std::string marker = marker_text(prepared.catalog.sequence, prepared.catalog_digest);

    KD_TRY(transfer::transfer_pool(prepared.address, prepared.working_dir, walk.entries, plan.bytes, progress));

    const std::uint64_t to_fetch = walk.entries.size();
    Proofs proofs(to_fetch);
    {
        // Hashed a few at a time ahead of the loop, which reports, passes the gate and decides in plan order.
        constexpr HashRules proving{.links = staging_rules.links, .prove = true};
        HashAhead ahead(staging_jobs(prepared, walk, {}), proving);
        for (std::uint64_t i = 0; i < to_fetch; ++i) {
            const transfer::PlanEntry& item = walk.entries[i];
            const platform::Path staging = transfer::part_file_path(prepared.working_dir, item.index, item.entry);
            progress.report("verify", i, to_fetch, item.entry.path);
            KD_TRY(progress.wait_if_paused());
            Hashed hashed = take_hashed(ahead, i, staging, item.entry, proving);
            std::optional<platform::FileInfo> proven = hashed.proven;
            KD_TRY(require_match(std::move(hashed), staging));
            proofs[i] = std::move(proven);
        }
    }
    progress.report("apply", 0, to_fetch, {});
    // The last point where a pause or cancel is obeyed: from here the folder is changed.
    KD_TRY(progress.wait_if_paused());

    if (game::unix_now() >= prepared.catalog.expires)
        return fail(keys::expired, "the catalog expired during the update");

    auto stamp = backup_stamp();
    if (!stamp)
        return std::move(stamp).error();
    const platform::Path backup_dir = prepared.working_dir / updater::backup_folder_name(*stamp);
    std::optional<platform::Dir> backup_handle;
    if (plan.changed > 0) {
        auto created = platform::current().create_dir(backup_dir);
        if (!created)
            return fail(keys::disk, created.error().detail);
        auto opened = open_required_dir(backup_dir, game::Create::no);
        if (!opened)
            return std::move(opened).error();
        if (!*opened)
            return fail(keys::disk, "backup folder vanished: " + backup_dir.string());
        backup_handle = std::move(*opened);
    }

    const platform::Path installing_path = prepared.working_dir / installing_client_marker;
    if (prepared.installing) {
        auto exists = game::probe_path(installing_path, game::Expect::file);
        if (!exists)
            return std::move(exists).error();
        if (*exists == game::Probe::absent) {
            auto empty = client_dir_empty(prepared.root);
            if (!empty)
                return std::move(empty).error();
            if (!*empty)
                return fail(keys::changedPlan, "the folder is no longer empty");
            KD_TRY(game::write_file_atomic(installing_path, installing_client_text));
        }
    }
    KD_TRY(refuse_running_game(prepared.root));

    const platform::Path pending_path = prepared.working_dir / pending_marker;
    KD_TRY(game::write_file_atomic(pending_path, marker));

    std::set<platform::Path> changed_folders;
    PinnedFolders folders; // held until the run returns
    updater::CompletedMap completed;
    KD_TRY(back_up_changed(walk, folders, backup_dir, completed));
    std::unordered_map<std::uint64_t, platform::FileInfo> placed; // by catalog index
    {
        // Each staging file is checked once more right before it moves; the hashes run a few files ahead.
        HashAhead staged(staging_jobs(prepared, walk, proofs), staging_rules);
        for (std::uint64_t k = 1; k <= to_fetch; ++k) {
            const transfer::PlanEntry& item = walk.entries[k - 1];
            KD_TRY(apply_entry(prepared, item, k - 1, staged, folders, proofs[k - 1]));
            if (proofs[k - 1])
                placed.emplace(item.index, *proofs[k - 1]);
            // A folder made for the entry is itself an entry of the folder above it, up to the root.
            changed_folders.insert(prepared.root);
            const std::string& path = item.entry.path;
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                changed_folders.insert(prepared.root / path.substr(0, slash));
            progress.report("apply", k, to_fetch, item.entry.path);
        }
    }
    KD_TRY(flush_folders(changed_folders));

    KD_TRY(final_verification(prepared, walk, folders, progress, std::move(placed)));

    KD_TRY(game::write_file_atomic(prepared.working_dir / installed_marker, marker));
    if (prepared.installing)
        KD_TRY(remove_marker(installing_path));
    KD_TRY(remove_marker(pending_path));

    updater::save_verified_cache(prepared.working_dir, walk.new_cache);
    if (backup_handle)
        updater::save_completed_marker(backup_dir, completed);
    updater::prune_backups(prepared.working_dir, prepared.catalog.files);

    flow::Plan done;
    done.catalog_digest = prepared.catalog_digest;
    done.files = prepared.catalog.files.size();
    return done;
}

} // namespace kd::transaction
