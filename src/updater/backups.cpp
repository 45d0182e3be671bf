#include "updater/backups.h"

#include "common/sha256.h"
#include "common/strict_json.h"
#include "common/text_keys.h"
#include "common/utf8.h"
#include "game/folder.h"
#include "updater/bounded_read.h"
#include "updater/catalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace kd::updater {

namespace {

struct Candidate {
    // Nanoseconds read from the folder name; both the order and the age of a backup come from
    // this, not from file times.
    std::uint64_t number = 0;
    std::string name;
};

constexpr std::string_view temporary_suffix = ".tmp";

// A folder that an apply stopped in before it recorded its copies: a copy a kill cut short stays under its
// temporary name, which nobody can restore from, so it goes. Whole copies stay.
void remove_unfinished_copies(const platform::Path& folder)
{
    auto names = platform::current().list_dir(folder);
    if (!names)
        return;
    for (const std::string& name : *names) {
        if (!name.ends_with(temporary_suffix))
            continue;
        platform::Path leftover = folder / name;
        auto kind = game::probe_path(leftover, game::Expect::file);
        if (kind && *kind == game::Probe::present)
            (void)platform::current().remove_file(leftover);
    }
}

struct Listing {
    std::vector<Candidate> recorded;   // with a completion record, newest first
    std::vector<Candidate> unrecorded; // without one (an apply that stopped), newest first
};

// Every backup folder, newest first. The prefix-free digits of a backup name must read back to the same
// text, so backup-0012 and backup-+12 are never taken for backup-12. Folders without a record are first
// rid of their unfinished copies.
std::optional<Listing> list_backups(const platform::Path& working_dir)
{
    Listing listing;
    auto names = platform::current().list_dir(working_dir);
    if (!names)
        return std::nullopt;
    for (const std::string& name : *names) {
        auto number = backup_folder_number(utf8_lossy(name));
        if (!number)
            continue;
        platform::Path folder = working_dir / name;
        auto kind = game::probe_path(folder, game::Expect::folder);
        if (!kind || *kind != game::Probe::present)
            continue;
        auto record = game::probe_path(folder / completed_record_name, game::Expect::file);
        if (!record)
            continue;
        if (*record != game::Probe::present) {
            remove_unfinished_copies(folder);
            listing.unrecorded.push_back({*number, name});
        } else {
            listing.recorded.push_back({*number, name});
        }
    }
    auto newest_first = [](const Candidate& a, const Candidate& b) { return a.number > b.number; };
    std::sort(listing.recorded.begin(), listing.recorded.end(), newest_first);
    std::sort(listing.unrecorded.begin(), listing.unrecorded.end(), newest_first);
    return listing;
}

bool old_enough(std::uint64_t number, std::uint64_t now)
{
    return now >= number / 1'000'000'000 + backup_keep_seconds;
}

// `next` moves on whether or not the folder was removed; `stop` follows a failed file operation.
enum class Outcome { next, stop };

// Prunes one backup folder that is old enough. `stop` ends pruning for this run.
Outcome prune_one(const platform::Path& folder, const std::set<std::string>& names)
{
    auto pinned = game::open_dir_handle(folder, game::Create::no);
    if (!pinned)
        return Outcome::stop;
    if (!*pinned)
        return Outcome::next;

    platform::Path record_path = folder / completed_record_name;
    auto record_file = game::open_file_read(record_path);
    if (!record_file)
        return Outcome::stop;
    // One byte above the limit is asked for, so a record that is too large can be told from one
    // that just fits.
    auto bytes = read_at_most(*record_file, completed_record_limit + 1);
    record_file->close();
    if (!bytes || bytes->size() > completed_record_limit)
        return Outcome::next;
    auto value = json::parse_strict(*bytes, keys::disk);
    if (!value || !value->is_object() || value->empty())
        return Outcome::next;
    CompletedMap copies;
    // The whole record is checked before the first deletion, so a single unknown name or malformed
    // digest leaves every copy in place.
    for (const auto& [name, digest] : value->items()) {
        auto text = json::as_string(digest);
        if (!text)
            return Outcome::next;
        // Only copies of files the catalog still owns may go; anything else keeps the whole backup.
        if (!names.contains(name))
            return Outcome::next;
        copies.emplace(name, std::move(*text));
    }

    bool clean = true;
    for (const auto& [name, digest] : copies) {
        platform::Path copy = folder / name;
        auto kind = game::probe_path(copy, game::Expect::file);
        if (!kind)
            return Outcome::stop;
        // An earlier run may have removed this copy and then stopped, so its absence does not hold
        // up the others.
        if (*kind == game::Probe::absent)
            continue;
        auto file = game::open_file_read(copy);
        if (!file)
            return Outcome::stop;
        auto actual = game::sha256_of_file(*file);
        file->close();
        if (!actual)
            return Outcome::stop;
        // The contents differ from the record, so this copy stays; matching copies are still
        // removed.
        if (*actual != digest) {
            clean = false;
            continue;
        }
        if (!platform::current().remove_file(copy))
            return Outcome::stop;
    }
    // The record stays with the changed copy, so the folder remains a candidate in later runs.
    if (!clean)
        return Outcome::next;
    // The record goes after the copies. If it went first and the run broke off, list_candidates
    // would no longer pick up the folder and the remaining copies would stay for good.
    if (!platform::current().remove_file(record_path))
        return Outcome::stop;
    // The handle is released first, as an open one can keep a folder from being removed. A failed
    // removal is ignored, for example when other files are still inside.
    pinned->reset();
    (void)platform::current().remove_empty_dir(folder);
    return Outcome::next;
}

// The SHA-256 of a plain file (none when it is absent or not a plain file), remembered per path.
class Digests {
public:
    Result<std::optional<std::string>> of(const platform::Path& path)
    {
        if (auto known = m_known.find(path.string()); known != m_known.end())
            return known->second;
        std::optional<std::string> digest;
        auto kind = game::probe_path(path, game::Expect::file);
        if (kind && *kind == game::Probe::present) {
            auto file = game::open_file_read(path);
            if (!file)
                return std::move(file).error();
            auto actual = game::sha256_of_file(*file);
            if (!actual)
                return std::move(actual).error();
            digest = std::move(*actual);
        }
        m_known.emplace(path.string(), digest);
        return digest;
    }

private:
    std::map<std::string, std::optional<std::string>> m_known;
};

// A folder without a completion record holds whole copies of files that an apply stopped in had begun to
// replace. Pruning runs only after a later apply completed and verified every catalog file, so no
// automatic recovery reads these copies again; they are kept only as long as they may be the one copy of
// an earlier file that a recorded backup would still be kept for:
//   - an empty folder goes;
//   - a copy whose bytes a newer backup folder holds under the same name goes (nothing is lost);
//   - a folder as old as a recorded backup that would be pruned (at least 14 days, and older than the two
//     newest recorded backups) goes whole when it holds only plain copies of files the catalog owns.
// Whatever else it holds (a component or initial file, a link, a folder) keeps it.
Outcome prune_unrecorded(const platform::Path& working_dir, const Listing& listing, const std::set<std::string>& names,
    std::uint64_t now, Digests& digests)
{
    std::vector<Candidate> all = listing.recorded;
    all.insert(all.end(), listing.unrecorded.begin(), listing.unrecorded.end());
    const bool beyond_kept_possible = listing.recorded.size() >= backups_always_kept;
    // Oldest first: each folder is compared with newer ones before anything of those goes.
    for (auto it = listing.unrecorded.rbegin(); it != listing.unrecorded.rend(); ++it) {
        const Candidate& candidate = *it;
        const platform::Path folder = working_dir / candidate.name;
        auto items = platform::current().list_dir(folder);
        if (!items)
            return Outcome::stop;
        const bool expired = old_enough(candidate.number, now) && beyond_kept_possible
            && candidate.number < listing.recorded[backups_always_kept - 1].number;
        bool whole_catalog_copies = true;
        std::vector<std::string> obsolete;
        for (const std::string& name : *items) {
            auto digest = digests.of(folder / name);
            if (!digest)
                return Outcome::stop;
            if (!*digest) {
                whole_catalog_copies = false;
                continue;
            }
            if (!names.contains(name))
                whole_catalog_copies = false;
            for (const Candidate& newer : all) {
                if (newer.number <= candidate.number)
                    continue;
                auto other = digests.of(working_dir / newer.name / name);
                if (!other)
                    return Outcome::stop;
                if (*other == *digest) {
                    obsolete.push_back(name);
                    break;
                }
            }
        }
        if (expired && whole_catalog_copies)
            obsolete = *items;
        for (const std::string& name : obsolete) {
            if (!platform::current().remove_file(folder / name))
                return Outcome::stop;
        }
        if (obsolete.size() == items->size())
            (void)platform::current().remove_empty_dir(folder);
    }
    return Outcome::next;
}

} // namespace

// Turns an entry path into a single file name: "data/maps/a.bin" becomes "data__maps__a.bin".
std::string flatten_path(std::string_view entry_path)
{
    std::string flat;
    flat.reserve(entry_path.size() + 8);
    for (char c : entry_path) {
        if (c == '/')
            flat += "__";
        else
            flat += c;
    }
    return flat;
}

std::string backup_copy_temporary(std::string_view copy_name)
{
    return std::string(copy_name) + std::string(temporary_suffix);
}

std::string backup_folder_name(std::uint64_t nanoseconds)
{
    return std::string(backup_prefix) + std::to_string(nanoseconds);
}

std::optional<std::uint64_t> backup_folder_number(std::string_view name)
{
    if (!name.starts_with(backup_prefix))
        return std::nullopt;
    std::string_view digits = name.substr(backup_prefix.size());
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Refuses trailing text such as "12x", as well as missing digits and numbers beyond 64 bits,
    // which from_chars reports as errors.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    if (name != backup_folder_name(number))
        return std::nullopt;
    return number;
}

std::set<std::string> backup_names_of_catalog(std::span<const game::Entry> entries)
{
    std::set<std::string> names;
    for (const game::Entry& entry : entries) {
        // Entries skipped here are missing from the set, so a backup whose record names one of
        // them is kept whole.
        if (entry.layer == "initial" || !game_path_allowed(entry.path))
            continue;
        names.insert(flatten_path(entry.path));
    }
    return names;
}

void save_completed_marker(const platform::Path& backup_dir, const CompletedMap& copies)
{
    // Pruning needs a record, so each way out of this function without one errs towards keeping
    // the backup.
    if (copies.empty())
        return;
    std::string text;
    try {
        nlohmann::json object(copies);
        // With the `replace` handler, invalid UTF-8 in a name is substituted instead of making
        // dump throw.
        text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;
    }
    (void)game::write_file_atomic(backup_dir / completed_record_name, text);
}

void prune_backups(const platform::Path& working_dir, std::span<const game::Entry> entries)
{
    auto listing = list_backups(working_dir);
    if (!listing)
        return;
    auto names = backup_names_of_catalog(entries);
    std::uint64_t now = game::unix_now();
    Digests digests;
    // Folders without a record first: their copies are compared with newer backups before any goes.
    if (prune_unrecorded(working_dir, *listing, names, now, digests) == Outcome::stop)
        return;
    const auto& candidates = listing->recorded;
    for (std::size_t i = backups_always_kept; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        if (!old_enough(candidate.number, now))
            continue;
        if (prune_one(working_dir / candidate.name, names) == Outcome::stop)
            return;
    }
}

} // namespace kd::updater
