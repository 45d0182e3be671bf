/*
 * Refuses a catalog that would take a game folder back to an older release. Both markers go
 * through the same test, one after the other, and the first failure ends the check. The text that
 * marker_text builds is the form check_marker splits at its first space.
 */
#include "updater/transaction/markers.h"

#include "common/decimal.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/bounded_read.h"
#include "updater/transaction/layout.h"

#include <cstdint>
#include <optional>

namespace kd::transaction {

namespace {

Status check_marker(const platform::Path& path, std::uint64_t sequence, std::string_view digest)
{
    auto probed = game::probe_path(path, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return {};
    auto file = game::open_file_read(path);
    if (!file)
        return std::move(file).error();
    auto text = updater::read_at_most(*file, marker_read_limit);
    if (!text)
        return fail(keys::disk, text.error().detail);
    std::string_view view = *text;
    auto space = view.find(' ');
    if (space == std::string_view::npos)
        return fail(keys::rollback, "marker without a digest: " + path.string());
    auto recorded = parse_decimal_u64(view.substr(0, space));
    if (!recorded)
        return fail(keys::rollback, "malformed marker: " + path.string());
    // With a catalog at sequence 7, a marker of 8 fails here, one of 6 passes whatever its digest,
    // and one of 7 passes only with the same digest.
    if (*recorded > sequence)
        return fail(keys::rollback, "marker of a newer release: " + path.string());
    if (*recorded == sequence && view.substr(space + 1) != digest)
        return fail(keys::rollback, "marker of another release with the same sequence: " + path.string());
    return {};
}

} // namespace

std::string marker_text(std::uint64_t sequence, std::string_view digest)
{
    return std::to_string(sequence) + " " + std::string(digest);
}

Status check_markers(const platform::Path& working_dir, std::uint64_t sequence, std::string_view digest)
{
    // The installed marker alone is not enough: an unfinished apply may have recorded a higher
    // sequence in the pending one.
    KD_TRY(check_marker(working_dir / installed_marker, sequence, digest));
    return check_marker(working_dir / pending_marker, sequence, digest);
}

} // namespace kd::transaction
