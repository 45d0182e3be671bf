#pragma once

#include "common/result.h"
#include "game/entry.h"
#include "game/folder.h"
#include "platform/platform.h"
#include "updater/verified_cache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kd::transaction {

// What hashing one file tells the loop that asked for it.
struct Hashed {
    std::optional<updater::VerifiedRecord> before; // taken before the hash; only when recording
    Result<bool> matches;                          // as game::file_matches_entry answers
    // Only when proving and the file matched: its attributes, the same before and after its bytes were read,
    // and taken once the clock had passed its last change, so that no later change can leave them as they are.
    // While a file still shows them (still_as_proven) it holds the bytes that matched.
    std::optional<platform::FileInfo> proven;
};

// How the files of one loop are hashed: with their verified-files records taken first (`record`), whether
// a file with another name too is refused (staging files), and whether a match is to be proven for later
// steps (`prove`).
struct HashRules {
    bool record = false;
    game::Links links = game::Links::any;
    bool prove = false;
};

// Whether `now` is the proven file untouched since: the same file (device and id) with the same names,
// size, write time and change time. Any write, truncation, new name or replacement changes one of them.
bool still_as_proven(const platform::FileInfo& now, const platform::FileInfo& proven);

// Whether `now` is the proven file moved by a rename of our own since: the same, except the change time,
// which the rename sets. A write since would have changed the write time too: the proof was taken after
// the clock had passed it.
bool moved_as_proven(const platform::FileInfo& now, const platform::FileInfo& proven);

// Hashes one file on the calling thread: its record first (when recording), then its contents.
Hashed hash_entry(const platform::Path& file, const game::Entry& entry, HashRules rules);

// One file a loop will hash, by its position in that loop.
struct HashJob {
    std::uint64_t index = 0; // ascending in the list
    platform::Path file;
    const game::Entry* entry = nullptr;
};

// Hashes the files a sequential loop will hash (the check walk, the verify stages of an apply) on a few
// threads, at most a small window of them ahead of the loop (which opens when the loop asks for its first
// answer), so that the loop itself stays sequential and only collects the answers in its own order: the
// first failure in that order is still the one it meets first. It never decides anything: an answer the loop does not take is dropped. Hashing reads
// files and changes nothing.
//
// Owned by the loop: the destructor stops the workers and waits until every one has ended, so nothing a
// worker touches (the entries the jobs point to) may end before this object does.
class HashAhead {
public:
    HashAhead(std::vector<HashJob> jobs, HashRules rules);
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // The answer for the job with this index, computed ahead or, when no worker has started it yet, now on
    // the calling thread; none when no job has the index (the caller hashes the file itself). Calls come in
    // ascending `index`; the jobs passed over are given up. An exception thrown while a worker hashed the
    // file is thrown here, as if the caller had hashed it itself.
    std::optional<Hashed> take(std::uint64_t index);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kd::transaction
