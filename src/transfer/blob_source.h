#pragma once

#include "common/result.h"
#include "game/entry.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kd::updater {
struct ServerAddress;
}

namespace kd::transfer {

// A request covers at most this many bytes of a blob; larger blobs are fetched as a chain of windows.
inline constexpr std::uint64_t window_bytes = 8'388'608;

// Pulls the bytes of one source, in order.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to buffer.size() bytes; 0 once the source has nothing more.
    virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// Where the bytes of a blob come from for one window: the reader delivers the bytes of the file from
// `start` up to `end` (exclusive), and the copy loop holds it to exactly that.
struct BlobSource {
    std::unique_ptr<ByteReader> reader;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Opens the source of the entry's bytes from `offset` on (offset below the entry's size, or 0).
// Mod files come from the default host's mod folder, initial files from its client folder (or,
// offline, from "client-v1" beside the executable), other files from the configured host's blobs
// (or, offline, from the built-in crest copy, "updates/blobs" beside the executable or the test
// client folders). HTTP answers are checked here: status, entity tag, content range and length.
// Failures: `network` (transport, status, headers), `integrity` (content length, offline size),
// `source` (offline file or folder unavailable), `unsafePath`, `disk` (probe failures).
Result<BlobSource> open_blob_source(const updater::ServerAddress& server, const game::Entry& entry,
    std::uint64_t offset);

// The offline copy of an initial-layer file: "client-v1/<sha256>" beside the launcher executable,
// opened for reading. Any failure is `source`.
Result<platform::File> open_offline_initial_blob(const game::Entry& entry);

} // namespace kd::transfer
