#include "release/self_update.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "common/version.h"
#include "game/folder.h"
#include "release/release_document.h"
#include "updater/bounded_read.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace kd::release {

namespace {

using platform::Path;

// Set once a roll-back failed: the previous file may then be the only copy of the old build.
std::atomic<bool> s_restore_left{false};

Error as_folder(const Error& error)
{
    return fail(keys::folder, error.detail);
}

// Undoes a swap whose new build has the launcher's name, after a failed flush or start. Where a file can be
// renamed over a running program's, the old build goes back under the name in one step. Elsewhere the
// name cannot be replaced while anything maps the file, so the new build first moves back to the pending
// name; when the old one then cannot come back, the new one takes the name again rather than leave it empty.
Status roll_back(platform::File& new_build, const Path& pending, const Path& exe, const Path& previous, TextKey key,
    const std::string& why)
{
    auto& os = platform::current();
    if (os.replaces_running_program()) {
        if (auto restored = os.rename_replace(previous, exe); !restored)
            return fail(keys::restore, why + "; putting the old build back failed: " + restored.error().detail);
    } else {
        if (auto moved = os.rename_open_file(new_build, pending); !moved)
            return fail(keys::restore, why + "; moving the new build back failed: " + moved.error().detail);
        if (auto restored = os.rename_replace(previous, exe); !restored) {
            (void)os.rename_open_file(new_build, exe);
            (void)os.flush_dir(exe.parent_path());
            return fail(keys::restore, why + "; putting the old build back failed: " + restored.error().detail);
        }
    }
    (void)os.flush_dir(exe.parent_path());
    return fail(key, why);
}

// Gives the old build the previous name: a second name while the launcher's keeps it, where the new build
// can then replace it in one step; else the old build itself moves there.
Status keep_old_build(const Path& exe, const Path& previous)
{
    auto& os = platform::current();
    // A stale file of this process id gives way, as a move over it would.
    (void)os.remove_file(previous);
    return os.replaces_running_program() ? os.link_no_replace(exe, previous) : os.rename_replace(exe, previous);
}

// After the new build failed to take the launcher's name: the old build's second name goes, or, where the
// old build has moved, it comes back under the launcher's name.
Status undo_keep(const Path& exe, const Path& previous, const std::string& why)
{
    auto& os = platform::current();
    if (os.replaces_running_program()) {
        (void)os.remove_file(previous);
        return fail(keys::folder, why);
    }
    if (auto restored = os.rename_replace(previous, exe); !restored)
        return fail(keys::restore, why + "; putting the old build back failed: " + restored.error().detail);
    (void)os.flush_dir(exe.parent_path());
    return fail(keys::folder, why);
}

Status write_pending(platform::File& file, const Path& exe, std::string_view bytes)
{
    KD_TRY(file.write(bytes));
    // A new file has no exec bits of its own, and an executable without them could never be started.
    KD_TRY(platform::current().copy_mode(exe, file.native()));
    return file.flush();
}

} // namespace

Status relaunch_after_update(const platform::File& program)
{
    // The new build starts in its own folder, which the swap has just proved is there: the working folder
    // this process was started in may be gone or unreadable by now.
    std::uint32_t code = 0;
    platform::StartRequest request{program, {"--after-launcher-update", std::to_string(platform::current().process_id())},
        program.path().parent_path(), {}};
    auto started = platform::current().start_process(request, code);
    if (!started)
        return std::move(started).error();
    return {};
}

Status swap_executables(const Path& pending, std::string_view bytes, const Path& exe, const Path& previous,
    const Status& written)
{
    if (!written)
        return as_folder(written.error());
    auto probed = game::probe_path(pending, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return fail(keys::hash, "the pending file is gone");
    auto opened = game::open_file_read(pending);
    if (!opened)
        return as_folder(opened.error());
    auto written_bytes = updater::read_at_most(*opened, bytes.size() + 1);
    if (!written_bytes)
        return as_folder(written_bytes.error());
    if (*written_bytes != bytes)
        return fail(keys::hash, "the pending file differs from the package");
    // `opened` stays open: the new build is started from the very file that was just compared, whatever
    // the launcher's name holds by then. It moves through that handle, since on Windows a file held open
    // without shared deletion cannot be moved by its name.
    if (auto kept = keep_old_build(exe, previous); !kept)
        return as_folder(kept.error());
    // Nothing runs between the two moves: where the old build moved, the launcher's name is empty until
    // the new one has it.
    if (auto replaced = platform::current().rename_open_file(*opened, exe); !replaced)
        return undo_keep(exe, previous, "the new build cannot take the launcher's name: " + replaced.error().detail);
    if (auto flushed = platform::current().flush_dir(exe.parent_path()); !flushed)
        return roll_back(*opened, pending, exe, previous, keys::folder,
            "flushing the launcher folder: " + flushed.error().detail);
    if (auto started = relaunch_after_update(*opened); !started)
        return roll_back(*opened, pending, exe, previous, keys::restart,
            "starting the new build: " + started.error().detail);
    return {};
}

Status launcher_install_swap(const Path& exe, std::string_view bytes)
{
    const Path folder = exe.parent_path();
    if (folder.empty() || folder == exe)
        return fail(keys::folder, "the launcher has no folder");
    auto exe_probe = game::probe_path(exe, game::Expect::file);
    if (!exe_probe)
        return std::move(exe_probe).error();
    if (*exe_probe == game::Probe::absent)
        return fail(keys::folder, "the launcher's executable is gone");
    auto folder_probe = game::probe_path(folder, game::Expect::folder);
    if (!folder_probe)
        return std::move(folder_probe).error();
    if (*folder_probe == game::Probe::absent)
        return fail(keys::folder, "the launcher's folder is gone");

    const std::string pid = std::to_string(platform::current().process_id());
    const Path pending = folder / (".kd-" + pid + ".pending");
    const Path previous = folder / (".kd-" + pid + ".previous");
    // A pending file of this process id is left by an update of an earlier process that had the same id (a
    // kill while it was written; in a PID namespace every start has the same id): it gives way, as a
    // previous file does. Only what cannot be removed stops the update.
    (void)platform::current().remove_file(pending);
    auto pending_probe = game::probe_path(pending, game::Expect::file);
    if (!pending_probe || *pending_probe != game::Probe::absent)
        return fail(keys::folder, "a pending file is in the way: " + pending.string());
    auto created = platform::current().create_new(pending);
    if (!created)
        return as_folder(created.error());
    Status written = write_pending(*created, exe, bytes);
    created->close();

    Status swapped = swap_executables(pending, bytes, exe, previous, written);
    if (!swapped)
        (void)platform::current().remove_file(pending);
    return swapped;
}

Status launcher_self_update(const resume::UpdatePlugin& plugin, std::string_view requested,
    const resume::ResumeLimits& limits)
{
    if (s_restore_left.load())
        return fail(keys::restore, "an earlier update of this process left the old build as .previous");
    auto checked = release_fetch_manifest();
    if (!checked)
        return std::move(checked).error();
    const Release& release = checked->release;
    if (requested != release.version)
        return fail(keys::version, "the release is now " + release.version);
    auto version = version_parse(requested);
    if (!version)
        return std::move(version).error();
    if (!(*version > running_version()))
        return fail(keys::version, "not newer than the running build");

    auto bytes = resume_download(plugin, release.version, release.portable, limits);
    if (!bytes)
        return std::move(bytes).error();
    flags::apply_progress.exchange(99);

    auto exe = platform::current().executable_path();
    if (!exe)
        return as_folder(exe.error());
    Status swapped = launcher_install_swap(*exe, *bytes);
    if (swapped.key() == keys::restore)
        s_restore_left.store(true);
    return swapped;
}

Status launcher_self_update(std::string_view requested)
{
    return launcher_self_update(resume::registered_update_plugin(), requested);
}

void reset_self_update_for_testing()
{
    s_restore_left.store(false);
}

} // namespace kd::release
