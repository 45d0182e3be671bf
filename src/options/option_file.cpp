/*
 * Reads the game client's option file into memory and swaps in an edited version while keeping the
 * old bytes. The two halves share one reader: the caller passes back what it read earlier, and the
 * writer reads the target again to compare before replacing it. Both new files go into a working
 * folder first, so a failure up to the rename leaves the target as it was.
 */
#include "options/option_file.h"

#include "common/clock.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "options/option_ini.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace kd::options {

namespace {

// Nanoseconds since 1970; 0 when the clock reads earlier.
std::string time_stamp()
{
    auto since = clock().wall().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return std::to_string(nanoseconds < 0 ? 0 : nanoseconds);
}

// Creates the file new, writes it whole, flushes it to the disk and closes it.
Status write_new_file(const platform::Path& path, std::string_view bytes)
{
    auto file = game::create_file_write(path);
    if (!file)
        return fail(keys::disk, std::move(file).error().detail);
    if (auto written = file->write(bytes); !written)
        return fail(keys::disk, std::move(written).error().detail);
    if (auto flushed = file->flush(); !flushed)
        return fail(keys::disk, std::move(flushed).error().detail);
    file->close();
    return {};
}

} // namespace

Result<std::string> read_option_ini(const platform::Path& path)
{
    auto probed = game::probe_path(path, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    // A missing file reads as empty text, so a later write with empty old bytes passes the
    // comparison as long as the file is still missing or empty.
    if (*probed == game::Probe::absent)
        return std::string();
    auto file = game::open_file_read(path);
    if (!file)
        return std::move(file).error();

    std::string bytes;
    std::array<std::byte, 65536> buffer;
    const std::size_t limit = max_option_ini_bytes + 1;
    while (bytes.size() < limit) {
        // Never asks for more than is left up to the limit of 524289 bytes: after eight full reads
        // of 65536 (524288 bytes) the ninth asks for a single byte.
        const std::size_t want = std::min(buffer.size(), limit - bytes.size());
        auto got = file->read(std::span(buffer.data(), want));
        if (!got)
            return fail(keys::disk, std::move(got).error().detail);
        // Zero bytes read means the end of the file; a short read is only appended and the loop
        // goes on.
        if (*got == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return bytes;
}

Status write_option_ini(const platform::Path& root, std::string_view old_bytes, std::string_view new_bytes)
{
    const platform::Path target = root / "system" / "Option.ini";
    auto work = game::open_dir_handle(root / ".kestrova-update", game::Create::yes);
    if (!work)
        return std::move(work).error();
    if (!*work)
        return fail(keys::disk, "working folder could not be created");

    // One stamp names both files, so a backup can be matched with its temporary.
    const std::string stamp = time_stamp();
    const platform::Path backup = root / ".kestrova-update" / ("option-" + stamp + ".bak");
    const platform::Path temporary = root / ".kestrova-update" / ("option-" + stamp + ".tmp");
    KD_TRY(write_new_file(backup, old_bytes));
    KD_TRY(write_new_file(temporary, new_bytes));

    // The game client may have written the file since it was read: its bytes win, ours stay beside it.
    auto current = read_option_ini(target);
    if (!current)
        return std::move(current).error();
    if (*current != old_bytes)
        return fail(keys::changedPlan, "Option.ini changed while it was edited");

    // The old bytes' copy must be on the disk before the file it keeps is replaced, and the replacement after.
    auto& os = platform::current();
    if (auto flushed = os.flush_dir(root / ".kestrova-update"); !flushed)
        return fail(keys::disk, std::move(flushed).error().detail);
    if (auto moved = os.rename_replace(temporary, target); !moved)
        return fail(keys::locked, std::move(moved).error().detail);
    // A failure from here on is answered after the target already holds the new bytes.
    if (auto flushed = os.flush_dir(target.parent_path()); !flushed)
        return fail(keys::disk, std::move(flushed).error().detail);
    return {};
}

} // namespace kd::options
