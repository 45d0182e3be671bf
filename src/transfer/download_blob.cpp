#include "transfer/transfer.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "flow/progress.h"
#include "game/folder.h"
#include "transfer/blob_source.h"
#include "updater/server_address.h"

#include <optional>
#include <vector>

namespace kd::transfer {

namespace {

// Only the extension changes, so both files sit in the same folder and one can be renamed over the
// other.
platform::Path incoming_path(const platform::Path& part)
{
    platform::Path incoming = part;
    incoming.replace_extension("incoming");
    return incoming;
}

// The size of a staging file, or none when it is absent. A link or a folder in its place is refused, and so
// is a file that has another name too: a hard link planted there would bring someone else's inode, which
// they can still write, into the game folder.
Result<std::optional<std::uint64_t>> staging_size(const platform::Path& path)
{
    auto probed = game::probe_path(path, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::absent)
        return std::optional<std::uint64_t>{};
    auto info = platform::current().probe(path);
    if (!info)
        return fail(keys::disk, info.error().detail);
    if (info->kind != platform::Kind::file)
        return fail(keys::unsafePath, path.string());
    if (info->links != 1)
        return fail(keys::unsafePath, "a staging file with other names too: " + path.string());
    return std::optional<std::uint64_t>{info->size};
}

// The `.incoming` of a new attempt, empty and ours alone: whatever has the name is unlinked first, never
// truncated (it may be another name of someone else's file), and the file is created exclusively.
Result<platform::File> fresh_incoming(const platform::Path& incoming)
{
    auto probed = game::probe_path(incoming, game::Expect::file);
    if (!probed)
        return std::move(probed).error();
    if (*probed == game::Probe::present) {
        if (auto removed = platform::current().remove_file(incoming); !removed)
            return fail(keys::disk, removed.error().detail);
    }
    auto created = game::create_file_write(incoming);
    if (!created)
        return fail(keys::disk, created.error().detail);
    return created;
}


// Gives a failed platform call the `disk` key and keeps its detail. The key matters to the caller:
// `disk` is not retried.
Status as_disk(Status status)
{
    if (status)
        return status;
    return fail(keys::disk, std::move(status).error().detail);
}

// A leftover `.incoming` of an interrupted run: the longer of the two copies becomes `.part`.
Status adopt_incoming(const platform::Path& part, const platform::Path& incoming)
{
    auto incoming_size = staging_size(incoming);
    if (!incoming_size)
        return game::disk_or_unsafe(std::move(incoming_size).error());
    if (!*incoming_size)
        return {};
    auto part_size = staging_size(part);
    if (!part_size)
        return game::disk_or_unsafe(std::move(part_size).error());
    if (!*part_size || **incoming_size > **part_size)
        return as_disk(platform::current().rename_replace(incoming, part));
    return as_disk(platform::current().remove_file(incoming));
}

// After an attempt: keep whichever copy is worth more as `.part`. A failed attempt's bytes replace a
// shorter `.part`; a complete or over-long `.part` that still needed an attempt is wrong anyway.
Status settle_incoming(const platform::Path& part, const platform::Path& incoming, const game::Entry& entry,
    bool succeeded)
{
    auto incoming_size = staging_size(incoming);
    if (!incoming_size)
        return game::disk_or_unsafe(std::move(incoming_size).error());
    if (!*incoming_size)
        return {};
    auto part_size = staging_size(part);
    if (!part_size)
        return game::disk_or_unsafe(std::move(part_size).error());
    std::uint64_t held = part_size->value_or(0);
    if (!succeeded && held < entry.size && held > **incoming_size)
        return as_disk(platform::current().remove_file(incoming));
    return as_disk(platform::current().rename_replace(incoming, part));
}

// One attempt's state that the retry rule needs to know about.
struct AttemptNotes {
    bool fetched = false;  // a source was opened (the `.part` did not already match)
    bool paused = false;   // the gate held this worker paused at some point of the attempt
    std::string received;  // the SHA-256 (hex) of every byte written to `.incoming`, once it is complete
    std::optional<platform::FileInfo> written; // that `.incoming` as it was after its last byte
};

class Attempt {
public:
    Attempt(const updater::ServerAddress& server, const game::Entry& entry, const platform::Path& part,
        const platform::Path& incoming, WorkerContext& context, std::vector<std::byte>& buffer, AttemptNotes& notes)
        : m_server(server), m_entry(entry), m_part(part), m_incoming(incoming), m_context(context),
          m_buffer(buffer), m_notes(notes)
    {
    }

    Status run()
    {
        KD_TRY(checkpoint());

        std::uint64_t offset = 0;
        auto part_size = staging_size(m_part);
        if (!part_size)
            return std::move(part_size).error();
        if (*part_size) {
            auto matches = game::file_matches_entry(m_part, m_entry, game::Links::single);
            if (!matches)
                return std::move(matches).error();
            if (*matches) {
                report_transfer_progress(m_context, m_entry.size, m_entry.path);
                return {};
            }
            if (**part_size < m_entry.size)
                offset = **part_size;
        }

        auto source = open_blob_source(m_server, m_entry, offset);
        if (!source)
            return std::move(source).error();
        m_notes.fetched = true;

        auto created = fresh_incoming(m_incoming);
        if (!created)
            return std::move(created).error();
        platform::File out = std::move(*created);

        std::uint64_t held = source->start;
        if (held > 0)
            KD_TRY(copy_prefix(out, held));

        report_transfer_progress(m_context, held, m_entry.path);
        m_last_report = clock().monotonic();

        // Not flushed here: the pool makes every staging file durable at once when all have arrived, instead
        // of waiting for the disk once per file. A staging file lost to a crash before that is checked
        // against its entry and fetched again, like any other that does not match. Its writing to the disk
        // is started now, so that it overlaps the downloads still running instead of all waiting for that
        // one flush.
        KD_TRY(copy_body(out, std::move(*source), held));
        m_notes.received = hex_lower(m_hash.finish());
        if (auto info = out.info())
            m_notes.written = *info;
        platform::current().start_writeback(out.native());
        return {};
    }

private:
    // Where a worker may stop: the pool's stop flag, then the player's pause and cancel.
    Status checkpoint()
    {
        if (m_context.pool.stop.load())
            return fail(keys::cancelled);
        auto before = clock().monotonic();
        Status gate = m_context.pool.progress.wait_if_paused();
        // The gate returns at once unless it held the worker paused, which it does in steps of 100 ms.
        if (clock().monotonic() - before >= pause_step)
            m_notes.paused = true;
        return gate;
    }

    // The first `count` bytes of `.part` open the new `.incoming`.
    Status copy_prefix(platform::File& out, std::uint64_t count)
    {
        auto opened = game::open_file_read(m_part);
        if (!opened)
            return std::move(opened).error();
        platform::File in = std::move(*opened);
        std::uint64_t left = count;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size()));
            auto got = in.read(std::span(m_buffer.data(), want));
            if (!got)
                return fail(keys::disk, got.error().detail);
            if (*got == 0)
                return fail(keys::disk, "staging file shorter than its resume point");
            const std::span<const std::byte> bytes(m_buffer.data(), *got);
            if (auto written = out.write(bytes); !written)
                return fail(keys::disk, written.error().detail);
            m_hash.update(bytes);
            left -= *got;
        }
        return {};
    }

    Status copy_body(platform::File& out, BlobSource source, std::uint64_t held)
    {
        for (;;) {
            KD_TRY(checkpoint());
            auto got = source.reader->read(m_buffer);
            if (!got)
                return fail(keys::network, got.error().detail);
            if (*got == 0) {
                if (held != source.end)
                    return fail(keys::network, "body ended short");
                if (held == m_entry.size)
                    return {};
                std::uint64_t end = source.end;
                source = {}; // let the connection go before asking for the next window
                auto next = open_blob_source(m_server, m_entry, end);
                if (!next)
                    return std::move(next).error();
                if (next->start != end || next->end <= end)
                    return fail(keys::network, "next window does not continue the last");
                source = std::move(*next);
                continue;
            }
            held += *got;
            if (held > source.end)
                return fail(keys::integrity, "more bytes than the window");
            const std::span<const std::byte> bytes(m_buffer.data(), *got);
            if (auto written = out.write(bytes); !written)
                return fail(keys::disk, written.error().detail);
            m_hash.update(bytes);
            m_context.pool.progress.add_downloaded_bytes(*got);
            pace_transfer(m_context, *got);
            auto now = clock().monotonic();
            if (now - m_last_report >= progress_interval || held == m_entry.size) {
                report_transfer_progress(m_context, held, m_entry.path);
                m_last_report = now;
            }
        }
    }

    static constexpr std::chrono::milliseconds pause_step{100};

    const updater::ServerAddress& m_server;
    const game::Entry& m_entry;
    const platform::Path& m_part;
    const platform::Path& m_incoming;
    WorkerContext& m_context;
    std::vector<std::byte>& m_buffer;
    AttemptNotes& m_notes;
    Sha256 m_hash; // of the bytes written to `.incoming`, in order
    std::chrono::steady_clock::time_point m_last_report;
};

// Confirms the `.part` of a successful attempt. When it is still the very file the attempt wrote, the hash
// taken as its bytes were written decides; anything else found under the name is read back and hashed.
// (The verify stage of the apply reads every staging file from the disk anyway.)
Status confirm_part(const platform::Path& part, const game::Entry& entry, const AttemptNotes& notes)
{
    auto info = platform::current().probe(part);
    const bool written_here = info && notes.written && notes.written->file_id != 0
                              && info->device == notes.written->device && info->file_id == notes.written->file_id
                              && info->size == entry.size;
    bool matches = written_here && notes.received == entry.sha256;
    if (!written_here) {
        auto read_back = game::file_matches_entry(part, entry, game::Links::single);
        if (!read_back)
            return std::move(read_back).error();
        matches = *read_back;
    }
    if (!matches)
        return fail(keys::integrity, "downloaded file does not match its entry");
    return {};
}

// `attempt` counts from 0, so a mismatch is retried after attempts 0 and 1 and a third one is
// final. `network` is bounded only by the caller's attempt limit; other keys, such as `disk` or
// `cancelled`, end the download at once.
bool worth_retrying(TextKey key, unsigned attempt)
{
    if (key == keys::network)
        return true;
    return key == keys::integrity && attempt < 2;
}

// 2^attempt steps of 250 ms; the worker may stop before each step.
Status back_off(WorkerContext& context, unsigned attempt)
{
    // Attempt 0 waits 1 step (250 ms) and attempt 3 waits 8 (2 s). With 7 attempts, the last wait
    // that uses one up follows attempt 5: 32 steps, or 8 s.
    std::uint64_t steps = std::uint64_t{1} << attempt;
    for (std::uint64_t i = 0; i < steps; ++i) {
        if (context.pool.stop.load())
            return fail(keys::cancelled);
        KD_TRY(context.pool.progress.wait_if_paused());
        clock().sleep_for(retry_step);
    }
    return {};
}

} // namespace

Status download_blob(const updater::ServerAddress& server, const game::Entry& entry, const platform::Path& part,
    WorkerContext& context)
{
    const platform::Path incoming = incoming_path(part);
    KD_TRY(adopt_incoming(part, incoming));

    const bool default_host = server.base && *server.base == build_data().default_update_server;
    const unsigned attempts = default_host ? default_host_attempts : other_host_attempts;
    std::vector<std::byte> buffer(copy_buffer_bytes);

    for (unsigned attempt = 0;;) {
        AttemptNotes notes;
        Status result = Attempt(server, entry, part, incoming, context, buffer, notes).run();
        KD_TRY(settle_incoming(part, incoming, entry, result.ok()));
        if (result && notes.fetched)
            result = confirm_part(part, entry, notes);
        if (result)
            return result;
        // A long pause may well have cost the connection; the player should not pay an attempt for it.
        if (notes.paused && result.key() == keys::network) {
            KD_TRY(back_off(context, attempt));
            continue;
        }
        if (attempt + 1 >= attempts || !worth_retrying(result.key(), attempt))
            return result;
        KD_TRY(back_off(context, attempt));
        ++attempt;
    }
}

} // namespace kd::transfer
