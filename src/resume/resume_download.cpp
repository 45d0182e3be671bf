/*
 * Fetches a launcher package over HTTP into memory and keeps partial progress on disk, so that a
 * broken transfer continues where it stopped. resume_download first settles what earlier runs
 * left: a longer incoming file takes the part file's place, and a full-length part file is read
 * and hashed. Otherwise download loops over Attempt objects, each of which fills a new incoming
 * file and renames it over the part file. The error key steers that loop: network errors resume,
 * size and hash errors start from nothing, others end it. Either way the bytes then pass the
 * version and signature checks.
 */
#include "resume/resume_download.h"

#include "common/build_data.h"
#include "common/build_platform.h"
#include "common/clock.h"
#include "common/decimal.h"
#include "common/http.h"
#include "common/process_flags.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "updater/bounded_read.h"
#include "updater/server_address.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kd::resume {

namespace {

using platform::Path;

struct Files {
    Path part;
    Path incoming;
};

// Guards the digest before it becomes part of a file name: 64 hexadecimal digits leave no room for
// a separator or a dot.
bool is_hex_digest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Keeps the detail and replaces the key. download() decides by key whether to retry, so a local
// file error must not reach it as `network`.
Error as_folder(const Error& error)
{
    return fail(keys::folder, error.detail);
}

// The length of a file, or none when nothing is there. A link or another kind of object fails as
// probe_path says; a length that cannot be learned is `folder`.
Result<std::optional<std::uint64_t>> existing_length(const Path& path)
{
    auto probed = game::probe_path(path, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return std::optional<std::uint64_t>{};
    auto info = platform::current().probe(path);
    if (!info || info->kind != platform::Kind::file)
        return fail(keys::folder, "length of " + path.string());
    return std::optional<std::uint64_t>{info->size};
}

// At most size + 1 bytes of the file, so that a longer file shows as such.
Result<std::string> read_back(const Path& path, std::uint64_t size)
{
    auto file = game::open_file_read(path);
    if (!file)
        return std::move(file).error();
    auto bytes = updater::read_at_most(*file, static_cast<std::size_t>(size) + 1);
    if (!bytes)
        return as_folder(bytes.error());
    return bytes;
}

bool is_package(std::string_view bytes, const Package& package)
{
    return bytes.size() == package.size && sha256_hex(bytes) == package.sha256;
}

// An incoming file that a killed run left behind becomes the part file when it got further.
Status adopt_incoming(const Files& files, const Package& package)
{
    auto incoming = existing_length(files.incoming);
    if (!incoming)
        return std::move(incoming).error();
    if (!*incoming)
        return {};
    auto part = existing_length(files.part);
    if (!part)
        return std::move(part).error();
    // With size 1000 and a part file of 400 bytes, an incoming file of 700 replaces it, while one
    // of 300 or 1200 is deleted. An absent part file counts as 0, so an empty incoming file is
    // deleted too. Either way the incoming name is free for create_new.
    Status moved = **incoming > part->value_or(0) && **incoming <= package.size
        ? platform::current().rename_replace(files.incoming, files.part)
        : platform::current().remove_file(files.incoming);
    if (!moved)
        return as_folder(moved.error());
    return {};
}

// A part file that holds the whole package spares the download; it goes either way.
Result<std::optional<std::string>> take_complete_part(const Files& files, const Package& package)
{
    auto length = existing_length(files.part);
    if (!length)
        return std::move(length).error();
    if (!*length || **length != package.size)
        return std::optional<std::string>{};
    auto bytes = read_back(files.part, package.size);
    if (!bytes)
        return std::move(bytes).error();
    (void)platform::current().remove_file(files.part);
    if (!is_package(*bytes, package))
        return std::optional<std::string>{};
    return std::optional<std::string>{std::move(*bytes)};
}

// One request and its file work. It holds references, so the caller's arguments must outlive it;
// download() runs it as a temporary, so the destructor has cleaned up before the next attempt
// creates the same file name.
class Attempt {
public:
    Attempt(const Files& files, const Package& package, const std::string& url, const ResumeLimits& limits,
        std::chrono::milliseconds whole)
        : m_files(files), m_package(package), m_url(url), m_limits(limits), m_whole(whole)
    {
    }

    // Removes the incoming file this attempt made, whatever happened: another call's is left alone.
    ~Attempt()
    {
        if (m_created_incoming)
            (void)platform::current().remove_file(m_files.incoming);
    }

    Result<std::string> run()
    {
        const std::uint64_t size = m_package.size;
        auto part = existing_length(m_files.part);
        if (!part)
            return std::move(part).error();
        const std::uint64_t offset = *part && **part < size ? **part : 0;

        HttpLimits limits;
        limits.connect = m_limits.connect;
        limits.head = m_limits.read;
        limits.read = m_limits.read;
        limits.whole = m_whole;
        HttpRequest request = http_get_request(HttpAgent(limits), m_url);
        // Offsets, Content-Length and the digest all refer to the package's own bytes, so a
        // compressed body is declined.
        request.add_header("Accept-Encoding", "identity");
        if (offset > 0)
            request.add_header("Range", "bytes=" + std::to_string(offset) + "-");
        auto response = request.send();
        if (!response)
            return std::move(response).error();

        // What the new file takes from the part file. It stays 0 when a server ignores Range and
        // sends the whole body with 200, while offset still remembers how far the part file
        // reached.
        std::uint64_t kept = 0;
        if (response->status() == 206) {
            // For 400 kept bytes of 1000 the answer must read "bytes 400-999/1000"; another range
            // would be joined to the prefix at the wrong place. A 206 to a request without Range
            // is refused too.
            const std::string expected = "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/"
                + std::to_string(size);
            if (offset == 0 || offset >= size || response->header("content-range") != std::optional<std::string_view>(expected))
                return fail(keys::network, "partial answer for another range");
            kept = offset;
        } else if (response->status() != 200) {
            return fail(keys::network, "HTTP status " + std::to_string(response->status()));
        }
        if (auto length = response->header("content-length")) {
            auto value = parse_decimal_u64(*length);
            // Resuming at 400 of 1000 calls for 600 here, a full answer for 1000. A missing header
            // is accepted, because the loop below counts the bytes itself.
            if (!value || *value != size - kept)
                return fail(keys::network, "content length " + std::string(*length));
        }

        auto created = platform::current().create_new(m_files.incoming);
        if (!created)
            return as_folder(created.error());
        m_created_incoming = true;
        platform::File out = std::move(*created);
        if (kept > 0)
            KD_TRY(copy_prefix(out, kept));

        std::uint64_t count = kept;
        bool complete = false;
        bool write_failed = false;
        std::optional<Error> failure;
        std::vector<std::byte> buffer(read_bytes);
        for (;;) {
            // The cap: one byte more than the rest of the package tells a body that is too long.
            std::uint64_t left = size + 1 - count;
            auto got = response->read(std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left))));
            if (!got) {
                failure = std::move(got).error();
                break;
            }
            // At the top of the loop count is at most size, so left is at least 1 and the buffer
            // is not empty: a read of 0 means the end of the body.
            if (*got == 0) {
                complete = count == size;
                if (!complete)
                    failure = fail(keys::network, "body ended after " + std::to_string(count) + " bytes");
                break;
            }
            count += *got;
            // Tested before the write and the division below. With size 0 the first byte received
            // already ends the loop here, so the division has a nonzero size.
            if (count > size) {
                failure = fail(keys::size, "the body is longer than the package");
                break;
            }
            if (auto written = out.write(std::span<const std::byte>(buffer.data(), *got)); !written) {
                failure = as_folder(written.error());
                // After a failed write the bytes on disk may not match count, so the incoming file
                // is dropped and the part file stays as it was.
                write_failed = true;
                break;
            }
            // Ends at 98: 500 of 1000 bytes give 49. Multiplying first keeps the integer division
            // from giving 0 until the end.
            flags::apply_progress.store(static_cast<std::uint32_t>(count * 98 / size));
        }

        // What arrived is kept whenever it reaches at least as far as the part file did.
        if (!write_failed) {
            if (auto flushed = out.flush(); !flushed)
                return as_folder(flushed.error());
            out.close();
            // If the part file had 400 bytes and a full answer broke off after 300, the old file
            // reaches further and stays. A body that ran past size is not kept either.
            if (count >= offset && count <= size) {
                if (auto moved = platform::current().rename_replace(m_files.incoming, m_files.part); !moved)
                    return as_folder(moved.error());
                m_created_incoming = false;
            }
        }
        if (failure)
            return std::move(*failure);

        // Reads the whole file again instead of hashing the stream, since the prefix may come from
        // an earlier attempt or run. Without a failure count equals size, so the rename has taken
        // place.
        auto bytes = read_back(m_files.part, size);
        if (!bytes)
            return std::move(bytes).error();
        if (!is_package(*bytes, m_package))
            return fail(keys::hash, "the downloaded package does not match the release");
        return bytes;
    }

private:
    // Copies exactly count bytes, after which the body is appended to the same file. The part file
    // is only read, so a failure midway costs no progress.
    Status copy_prefix(platform::File& out, std::uint64_t count)
    {
        auto in = game::open_file_read(m_files.part);
        if (!in)
            return std::move(in).error();
        std::vector<std::byte> buffer(read_bytes);
        while (count > 0) {
            auto got = in->read(std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count))));
            if (!got)
                return as_folder(got.error());
            if (*got == 0)
                return fail(keys::folder, "part file shorter than its resume point");
            if (auto written = out.write(std::span<const std::byte>(buffer.data(), *got)); !written)
                return as_folder(written.error());
            count -= *got;
        }
        return {};
    }

    const Files& m_files;
    const Package& m_package;
    const std::string& m_url;
    const ResumeLimits& m_limits;
    const std::chrono::milliseconds m_whole;
    bool m_created_incoming = false;
};

// Makes up to max_attempts attempts within the budget and returns the last error when either runs
// out. With the default limits the pauses are 500, 1000 and 2000 ms; none follows the fourth
// attempt.
Result<std::string> download(const Files& files, const Package& package, const std::string& url,
    const ResumeLimits& limits)
{
    const auto start = clock().monotonic();
    Error last = fail(keys::network, "no attempt made");
    for (unsigned attempt = 0; attempt < max_attempts; ++attempt) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - start);
        // A whole-request limit of nothing left would wait without limit in the HTTP library: stop instead.
        if (spent >= limits.budget)
            return last;
        auto result = Attempt(files, package, url, limits, std::max(limits.budget - spent, std::chrono::milliseconds(1))).run();
        if (result) {
            (void)platform::current().remove_file(files.part);
            return result;
        }
        last = std::move(result).error();
        // Stored bytes behind a hash or size error cannot be built on. A network error keeps them
        // for the next Range request, and any other key ends the loop at once.
        if (last.key == keys::hash || last.key == keys::size)
            (void)platform::current().remove_file(files.part); // start again from byte 0
        else if (last.key != keys::network)
            return last;
        if (attempt + 1 < max_attempts)
            clock().sleep_for(limits.first_pause * (1u << attempt));
    }
    return last;
}

} // namespace

std::string launcher_update_origin()
{
    const std::string& base = build_data().launcher_update_base;
    return base.empty() ? updater::default_host_origin() : base;
}

std::string release_document_url()
{
    return launcher_update_origin() + "/launcher/current.json";
}

std::string package_url(std::string_view version)
{
    return launcher_update_origin() + "/launcher/" + std::string(version) + "/" + std::string(launcher_package_name);
}

Result<std::string> resume_download(const UpdatePlugin& plugin, std::string_view version, const Package& package,
    const ResumeLimits& limits)
{
    if (!is_hex_digest(package.sha256))
        return fail(keys::manifest, "package digest is not 64 hexadecimal digits");
    auto temp = platform::current().temp_dir();
    if (!temp)
        return as_folder(temp.error());
    const Files files{*temp / ("kd-" + package.sha256 + ".part"), *temp / ("kd-" + package.sha256 + ".incoming")};
    const std::string url = package_url(version);

    // Must run before take_complete_part: an incoming file that had already reached the full size
    // becomes the part file and then needs no request.
    KD_TRY(adopt_incoming(files, package));
    auto complete = take_complete_part(files, package);
    if (!complete)
        return std::move(complete).error();
    std::string bytes;
    if (*complete) {
        bytes = std::move(**complete);
    } else {
        auto downloaded = download(files, package, url, limits);
        if (!downloaded)
            return std::move(downloaded).error();
        bytes = std::move(*downloaded);
    }
    if (!is_package(bytes, package))
        return fail(keys::hash, "the package does not match the release");

    // Removal of the part file has been requested by now on both ways, so after a version or
    // signature failure a later call downloads again.
    auto updater = make_updater(plugin, release_document_url());
    if (!updater)
        return std::move(updater).error();
    auto description = describe_update(*updater,
        nlohmann::json{{"signature", package.signature}, {"url", url}, {"version", std::string(version)}});
    if (!description)
        return std::move(description).error();
    if (!*description)
        return fail(keys::version, "the release is not newer than the running build");
    KD_TRY(verify_update(*updater, **description, bytes));
    return bytes;
}

} // namespace kd::resume
