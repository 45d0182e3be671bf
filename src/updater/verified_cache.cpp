/*
 * Keeps and reads back the records that let an unchanged file skip hashing. A caller takes a
 * record with verified_record_for, hashes the file, then calls mark_file_verified, which takes a
 * second record and stores it only if both agree. Later is_file_verified builds a fresh record and
 * compares it with the stored one. Losing the cache costs only hashing time, so load and save
 * failures end quietly.
 */
#include "updater/verified_cache.h"

#include "common/strict_json.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/bounded_read.h"

#include <nlohmann/json.hpp>

namespace kd::updater {

namespace {

bool never_cached(const game::Entry& entry)
{
    return entry.layer == "initial" || entry.layer == "mod";
}

std::optional<VerifiedRecord> read_record(const json::Value& value)
{
    // The four positions must match the order serialize_verified_cache writes: digest, size, write
    // time, creation time.
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    auto sha256 = json::as_string(value[0]);
    auto size = json::as_u64(value[1]);
    auto write_time = json::as_u64(value[2]);
    auto creation_time = json::as_u64(value[3]);
    if (!sha256 || !size || !write_time || !creation_time)
        return std::nullopt;
    return VerifiedRecord{std::move(*sha256), *size, *write_time, *creation_time};
}

} // namespace

VerifiedCache load_verified_cache(const platform::Path& working_dir)
{
    auto bytes = read_small_file(working_dir / verified_cache_name, verified_cache_limit);
    if (!bytes || !*bytes)
        return {};
    auto value = json::parse_strict(**bytes, keys::disk);
    if (!value || !value->is_object())
        return {};
    VerifiedCache cache;
    for (const auto& [path, item] : value->items()) {
        auto record = read_record(item);
        // One bad record spoils the whole file: it was not written by us, or not completely.
        if (!record)
            return {};
        cache.emplace(path, std::move(*record));
    }
    return cache;
}

std::string serialize_verified_cache(const VerifiedCache& cache)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [path, record] : cache)
        object[path] = nlohmann::json::array({record.sha256, record.size, record.write_time, record.creation_time});
    // Invalid UTF-8 in a path or digest is replaced, where the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void save_verified_cache(const platform::Path& working_dir, const VerifiedCache& cache)
{
    std::string text;
    try {
        text = serialize_verified_cache(cache);
    } catch (const std::exception&) {
        return;
    }
    // A text over the limit is dropped and the previous file stays, since the loader would refuse
    // the longer one.
    if (text.size() > verified_cache_limit)
        return;
    (void)game::write_file_atomic(working_dir / verified_cache_name, text);
}

std::optional<VerifiedRecord> verified_record_for(const platform::Path& file, const game::Entry& entry)
{
    auto opened = game::open_file_read(file);
    if (!opened)
        return std::nullopt;
    auto info = opened->info();
    if (!info || info->size != entry.size)
        return std::nullopt;
    // The digest is copied from the entry, not computed from the file. The record therefore proves
    // nothing until the content has been hashed and matched.
    return VerifiedRecord{entry.sha256, info->size, info->write_time, info->creation_time};
}

bool is_file_verified(const VerifiedCache& cache, const platform::Path& file, const game::Entry& entry)
{
    // Files under system/ are few, small and decide whether the game starts: always hashed.
    if (never_cached(entry) || entry.path.starts_with("system/"))
        return false;
    auto stored = cache.find(entry.path);
    if (stored == cache.end())
        return false;
    auto now = verified_record_for(file, entry);
    // Compares the digest as well as size and times, so a new catalog digest for a file of the
    // same size forces a hash.
    return now && *now == stored->second;
}

void mark_file_verified(VerifiedCache& cache, const platform::Path& file, const game::Entry& entry,
    const std::optional<VerifiedRecord>& before)
{
    if (never_cached(entry) || !before)
        return;
    // If the write time was 5 before hashing and is 6 now, the records differ and the file stays
    // out of the cache.
    auto after = verified_record_for(file, entry);
    if (!after || *after != *before)
        return;
    cache.insert_or_assign(entry.path, std::move(*after));
}

} // namespace kd::updater
