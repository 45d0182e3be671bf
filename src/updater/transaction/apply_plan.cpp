#include "common/clock.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"
#include "transfer/transfer.h"
#include "updater/backups.h"
#include "updater/transaction/initial_install.h"
#include "updater/transaction/layout.h"
#include "updater/transaction/markers.h"
#include "updater/transaction/transaction_run.h"
#include "updater/transaction/update_client.h"

#include <chrono>
#include <set>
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
        if (info && info->kind == platform::Kind::file && info->size == item.entry.size)
            complete = saturating_add(complete, item.entry.size);
    }
    const std::uint64_t required = walk.plan.required_space;
    return required > complete ? required - complete : 0;
}

Status check_free_space(const Prepared& prepared, const Walk& walk)
{
    const platform::Path& volume_of = prepared.root_existed ? prepared.root : prepared.root.parent_path();
    auto free = platform::current().free_space(volume_of);
    if (!free)
        return fail(keys::disk, free.error().detail);
    std::uint64_t needed = space_still_needed(prepared, walk);
    if (*free < needed)
        return fail(keys::space, std::to_string(needed) + " bytes needed, " + std::to_string(*free) + " free");
    return {};
}

// Nanoseconds since 1970 for the backup folder's name; a clock before 1970 cannot name one.
Result<std::uint64_t> backup_stamp()
{
    auto since_epoch = kd::clock().wall().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanoseconds < 0)
        return fail(keys::disk, "system clock before 1970");
    return static_cast<std::uint64_t>(nanoseconds);
}

Result<std::optional<platform::Dir>> open_required_dir(const platform::Path& folder, game::Create create)
{
    return game::open_dir_handle(folder, create);
}

// Copies the file about to be replaced into the backup folder and answers the copy's digest, read back
// from the disk after the flush. The copy is written under a temporary name and only renamed to its own
// once whole and flushed, so that a copy under its own name is never a truncated one, even after a kill.
Result<std::string> back_up(const platform::Path& target, const platform::Path& copy)
{
    auto& os = platform::current();
    auto source = game::open_file_read(target);
    if (!source)
        return std::move(source).error();
    const platform::Path temporary = copy.parent_path() / updater::backup_copy_temporary(copy.filename().string());
    {
        auto out = game::create_file_write(temporary);
        if (!out)
            return fail(keys::disk, out.error().detail);
        // A copy that was not wholly written and flushed is no backup: it goes.
        auto discard = [&](const Error& error) {
            out->close();
            (void)os.remove_file(temporary);
            return fail(keys::disk, error.detail);
        };
        std::vector<std::byte> buffer(transfer::copy_buffer_bytes);
        for (;;) {
            auto n = source->read(buffer);
            if (!n)
                return discard(n.error());
            if (*n == 0)
                break;
            auto written = out->write(std::span<const std::byte>(buffer.data(), *n));
            if (!written)
                return discard(written.error());
        }
        auto flushed = out->flush();
        if (!flushed)
            return discard(flushed.error());
        out->close();
        if (auto named = os.rename_no_replace(temporary, copy); !named)
            return discard(named.error());
    }
    // The original is replaced next: its copy's name must be on the disk before that.
    if (auto flushed = os.flush_dir(copy.parent_path()); !flushed)
        return fail(keys::disk, flushed.error().detail);
    auto reread = game::open_file_read(copy);
    if (!reread)
        return fail(keys::disk, reread.error().detail);
    auto digest = game::sha256_of_file(*reread);
    if (!digest)
        return fail(keys::disk, digest.error().detail);
    return digest;
}

Status require_match(const platform::Path& file, const game::Entry& entry, game::Links links = game::Links::any)
{
    auto matches = game::file_matches_entry(file, entry, links);
    if (!matches)
        return std::move(matches).error();
    if (!*matches)
        return fail(keys::integrity, file.string());
    return {};
}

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

// Backs up (when it replaces a file), checks and moves one staging file into place.
Status apply_entry(const Prepared& prepared, const transfer::PlanEntry& item, const platform::Path& backup_dir,
    updater::CompletedMap& completed)
{
    const game::Entry& entry = item.entry;
    std::optional<platform::Dir> system_dir;
    if (entry.layer == "initial") {
        auto opened = open_required_dir(prepared.root / "system", game::Create::yes);
        if (!opened)
            return std::move(opened).error();
        system_dir = std::move(*opened);
    }
    auto parent = open_required_dir(item.target.parent_path(), game::Create::yes);
    if (!parent)
        return std::move(parent).error();

    platform::Path staging = transfer::part_file_path(prepared.working_dir, item.index, entry);
    auto exists = game::probe_path(item.target, game::Expect::file);
    if (!exists)
        return std::move(exists).error();
    if ((*exists == game::Probe::present) != item.changed)
        return fail(keys::changedPlan, entry.path);

    if (item.changed) {
        std::string name = updater::flatten_path(entry.path);
        auto digest = back_up(item.target, backup_dir / name);
        if (!digest)
            return std::move(digest).error();
        completed[name] = std::move(digest).value();
    }
    KD_TRY(require_match(staging, entry, game::Links::single));
    if (entry.layer == "component")
        KD_TRY(refuse_running_game(prepared.root));
    if (entry.layer == "initial")
        return move_file_into_place(staging, item.target);
    auto moved = platform::current().rename_replace(staging, item.target);
    if (!moved)
        return moved.key() == keys::unsafePath ? std::move(moved).error() : fail(keys::locked, moved.error().detail);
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

// Every catalog file once more after the apply; matching files are recorded in the new cache.
Status final_verification(const Prepared& prepared, Walk& walk, flow::Progress& progress)
{
    const auto& files = prepared.catalog.files;
    const std::uint64_t count = files.size();
    std::unordered_set<std::string> fetched(walk.plan.names.begin(), walk.plan.names.end());
    for (std::uint64_t m = 0; m < count; ++m) {
        const game::Entry& entry = files[m];
        platform::Path target = prepared.root / entry.path;
        progress.report("verify", m, count, entry.path);
        auto parent = game::open_dir_handle(target.parent_path(), game::Create::no);
        if (!parent)
            return std::move(parent).error();
        if (is_crest_texture(entry.path) && !fetched.contains(entry.path)) {
            auto exists = game::probe_path(target, game::Expect::file);
            if (!exists)
                return std::move(exists).error();
            if (*exists == game::Probe::present)
                continue;
        }
        auto before = updater::verified_record_for(target, entry);
        KD_TRY(require_match(target, entry));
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
    for (std::uint64_t i = 0; i < to_fetch; ++i) {
        const transfer::PlanEntry& item = walk.entries[i];
        progress.report("verify", i, to_fetch, item.entry.path);
        KD_TRY(progress.wait_if_paused());
        KD_TRY(require_match(transfer::part_file_path(prepared.working_dir, item.index, item.entry), item.entry,
            game::Links::single));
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

    updater::CompletedMap completed;
    std::set<platform::Path> changed_folders;
    for (std::uint64_t k = 1; k <= to_fetch; ++k) {
        const transfer::PlanEntry& item = walk.entries[k - 1];
        KD_TRY(apply_entry(prepared, item, backup_dir, completed));
        // A folder made for the entry is itself an entry of the folder above it, up to the root.
        changed_folders.insert(prepared.root);
        const std::string& path = item.entry.path;
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            changed_folders.insert(prepared.root / path.substr(0, slash));
        progress.report("apply", k, to_fetch, item.entry.path);
    }
    KD_TRY(flush_folders(changed_folders));

    KD_TRY(final_verification(prepared, walk, progress));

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
