/*
 * Opens a byte stream for one game file entry, choosing among HTTP, files on disk and a built-in
 * copy. The entry's layer and the presence of a server base decide the source; open_blob_source
 * makes that choice and the helpers open it. Each BlobSource pairs a reader with the range it
 * covers, from start up to but not including end. start may be 0 although a later offset was asked
 * for, so the caller must place the bytes by start and not by its own offset.
 */
#include "transfer/blob_source.h"

#include "common/ascii.h"
#include "common/build_data.h"
#include "common/decimal.h"
#include "common/http.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/server_address.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace kd::transfer {

namespace {

class HttpBodyReader final : public ByteReader {
public:
    explicit HttpBodyReader(HttpResponse response) : m_response(std::move(response)) { }
    Result<std::size_t> read(std::span<std::byte> buffer) override { return m_response.read(buffer); }

private:
    HttpResponse m_response;
};

// Reads an open file from its current position, never past `limit` bytes: a file that grew or was
// longer than its entry cannot push the copy past the end it promised.
class FileReader final : public ByteReader {
public:
    FileReader(platform::File file, std::uint64_t limit) : m_file(std::move(file)), m_left(limit) { }
    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        // With 100 bytes left and a 64-byte buffer the reads ask for 64, then 36. After that want
        // is 0 and the file is not touched, which the caller sees as the end.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_left));
        if (want == 0)
            return std::size_t{0};
        auto got = m_file.read(buffer.first(want));
        if (got)
            m_left -= *got;
        return got;
    }

private:
    platform::File m_file;
    std::uint64_t m_left;
};

// Serves bytes it does not own: they must stay in place until the last read. The view shrinks with
// each read, so a drained reader returns 0.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::string_view bytes) : m_bytes(bytes) { }
    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        std::size_t count = std::min(buffer.size(), m_bytes.size());
        std::copy_n(reinterpret_cast<const std::byte*>(m_bytes.data()), count, buffer.data());
        m_bytes.remove_prefix(count);
        return count;
    }

private:
    std::string_view m_bytes;
};

Result<BlobSource> open_http_blob(const HttpAgent& agent, const std::string& base, bool default_host,
    const game::Entry& entry, std::uint64_t offset)
{
    const std::uint64_t size = entry.size;
    // At most window_bytes are asked for, so a longer entry takes more than one call. end is
    // exclusive, while HTTP ranges name the last byte: offset 200 with end 600 of 1000 gives
    // "bytes=200-599", and with end 1000 it gives "bytes=200-".
    const std::uint64_t end = std::min(offset + window_bytes, size);
    const std::string tag = "\"" + entry.sha256 + "\"";

    HttpRequest request = http_get_request(agent, base + "/" + entry.sha256);
    request.add_header("Accept-Encoding", "identity");
    const bool ranged = offset > 0 || end < size;
    if (ranged) {
        std::string range = "bytes=" + std::to_string(offset) + "-";
        if (end < size)
            range += std::to_string(end - 1);
        request.add_header("Range", range);
        // If-Range makes the server send the whole file with 200 when its entity tag differs,
        // instead of a piece of other content. The tag is the digest in quotes; for the default
        // host neither this header nor the ETag check is used.
        if (!default_host)
            request.add_header("If-Range", tag);
    }

    auto response = request.send();
    if (!response)
        return fail(keys::network, response.error().detail);

    BlobSource source;
    if (response->status() == 200) {
        // A server may answer a range request with the whole file. The source then starts at 0,
        // whatever offset was asked for.
        source.start = 0;
        source.end = size;
    } else if (response->status() == 206 && ranged) {
        if (!default_host && response->header("etag") != std::optional<std::string_view>(tag))
            return fail(keys::network, "partial answer for another entity");
        std::string expected = "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) + "/"
            + std::to_string(size);
        if (response->header("content-range") != std::optional<std::string_view>(expected))
            return fail(keys::network, "partial answer for another range");
        source.start = offset;
        source.end = end;
    } else {
        return fail(keys::network, "unexpected status " + std::to_string(response->status()));
    }

    if (auto length = response->header("content-length")) {
        auto value = parse_decimal_u64(*length);
        // A piece from 200 to 600 must announce 400 bytes. A wrong length is `integrity`, while
        // the failures above are `network`; a missing header passes.
        if (!value || *value != source.end - source.start)
            return fail(keys::integrity, "content length " + std::string(*length));
    }
    source.reader = std::make_unique<HttpBodyReader>(std::move(*response));
    return source;
}

Result<platform::Path> launcher_folder()
{
    auto executable = platform::current().executable_path();
    if (!executable)
        return fail(keys::source, executable.error().detail);
    platform::Path folder = executable->parent_path();
    if (folder.empty())
        return fail(keys::source, "launcher folder unknown");
    return folder;
}

bool is_hex_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool is_crest_path(std::string_view path)
{
    return equals_ignoring_ascii_case(path, "systextures/crest.utx");
}

// The offset must not exceed entry.size, as the difference is unsigned. For size 1000 and offset
// 400 the reader is limited to 600 bytes.
Result<BlobSource> file_source(platform::File file, const game::Entry& entry, std::uint64_t offset)
{
    if (auto positioned = file.seek(offset); !positioned)
        return fail(keys::source, positioned.error().detail);
    BlobSource source;
    source.start = offset;
    source.end = entry.size;
    source.reader = std::make_unique<FileReader>(std::move(file), entry.size - offset);
    return source;
}

// Offline, any layer but initial: the built-in crest copy, a blob beside the launcher, or the copy in
// a test client folder.
Result<BlobSource> open_offline_blob(const game::Entry& entry, std::uint64_t offset)
{
    const std::string& crest = build_data().crest_texture;
    // The hash decides, not the path alone: an entry for other content under this path goes on to
    // the files below.
    if (is_crest_path(entry.path) && sha256_hex(crest) == entry.sha256) {
        BlobSource source;
        source.start = 0; // the whole copy again, whatever the offset
        source.end = entry.size;
        source.reader = std::make_unique<MemoryReader>(crest);
        return source;
    }

    auto folder = launcher_folder();
    if (!folder)
        return std::move(folder).error();
    if (!is_hex_digest(entry.sha256))
        return fail(keys::source, "not a digest: " + entry.sha256);

    platform::Path path = *folder / "updates" / "blobs" / entry.sha256;
    auto beside = game::probe_path(path, game::Expect::file);
    if (!beside)
        return std::move(beside).error();
    // Blobs are named by digest, while the fallback folders use the entry's own path. Patch
    // entries come from the patch folder, other layers from the test client folder.
    if (*beside == game::Probe::absent) {
        auto folder_of_copies = entry.layer == "patch" ? game::test_patch_dir() : game::desktop_dir();
        if (!folder_of_copies)
            return fail(keys::source, "no profile folder");
        path = entry.layer == "patch" ? *folder_of_copies / entry.path
                                      : *folder_of_copies / "Kestrova Test Client" / entry.path;
    }
    auto parent = game::probe_path(path.parent_path(), game::Expect::folder);
    if (!parent)
        return std::move(parent).error();

    auto opened = game::open_file_read(path);
    if (!opened)
        return fail(keys::source, opened.error().detail);
    auto info = opened->info();
    if (!info)
        return fail(keys::source, info.error().detail);
    // end and the reader's limit come from the entry, so the file must have exactly that length,
    // or the promised range would be wrong.
    if (info->size != entry.size)
        return fail(keys::integrity, "offline file of another size: " + path.string());
    return file_source(std::move(*opened), entry, offset);
}

} // namespace

// Hands out the file itself rather than a BlobSource; open_blob_source positions and limits it
// through file_source.
Result<platform::File> open_offline_initial_blob(const game::Entry& entry)
{
    auto folder = launcher_folder();
    if (!folder)
        return std::move(folder).error();
    if (!is_hex_digest(entry.sha256))
        return fail(keys::source, "not a digest: " + entry.sha256);
    auto opened = game::open_file_read(*folder / "client-v1" / entry.sha256);
    if (!opened)
        return fail(keys::source, opened.error().detail);
    return std::move(*opened);
}

Result<BlobSource> open_blob_source(const updater::ServerAddress& server, const game::Entry& entry,
    std::uint64_t offset)
{
    if (entry.layer == "mod")
        return open_http_blob(server.agent, updater::default_host_origin() + "/launcher/mods/blobs", true, entry, offset);
    if (entry.layer == "initial") {
        // For this layer the base serves as a switch between online and offline; the address used
        // is the default host's. The mod layer above goes to that host even without a base.
        if (server.base)
            return open_http_blob(server.agent, updater::default_host_origin() + "/launcher/client/v1", true, entry, offset);
        auto file = open_offline_initial_blob(entry);
        if (!file)
            return std::move(file).error();
        return file_source(std::move(*file), entry, offset);
    }
    if (server.base) {
        bool default_host = *server.base == build_data().default_update_server;
        return open_http_blob(server.agent, *server.base + "/blobs", default_host, entry, offset);
    }
    return open_offline_blob(entry, offset);
}

} // namespace kd::transfer
