#pragma once

#include "common/result.h"
#include "game/entry.h"
#include "platform/platform.h"
#include "updater/verified_cache.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kd::transaction {

struct Prepared;

// What hashing one catalog file tells the check walk.
struct Hashed {
    std::optional<updater::VerifiedRecord> before; // taken before the hash; only when recording
    Result<bool> matches;                          // as game::file_matches_entry answers
};

// Hashes one file on the calling thread: its record first (when `record`), then its contents.
Hashed hash_entry(const platform::Path& file, const game::Entry& entry, bool record);

// Hashes the files the check walk will most likely hash (those the verified-files cache cannot vouch
// for) on a few threads, at most a small window of them ahead of the walk, so the walk itself stays
// sequential and only collects the answers in catalog order. It never decides anything: an answer the
// walk does not take is dropped. Hashing reads files and changes nothing.
//
// Owned by the walk: the destructor stops the workers and waits until every one has ended, so nothing
// a worker touches (the catalog entries) may end before this object does.
class HashAhead {
public:
    HashAhead(const Prepared& prepared, bool record);
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // The answer for catalog entry `index`, computed ahead or, when no worker has started it yet, now on
    // the calling thread; none when the entry was not expected to be hashed (the caller hashes it).
    // Calls come in ascending `index`; the entries passed over are given up. An exception thrown while a
    // worker hashed the file is thrown here, as if the caller had hashed it itself.
    std::optional<Hashed> take(std::uint64_t index);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kd::transaction
