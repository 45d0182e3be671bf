/*
 * Gives the transfer tests a deterministic blob generator and a fixture that stands up a temporary
 * folder, a loopback server, a fake clock and a progress recorder. A test makes blobs, puts them
 * on the server with serve, runs the pool through run and compares the files that part names. The
 * constructor points the process-wide build data at the server, and the destructor puts it back
 * together with the flags, so tests must not rely on settings made by another.
 */
#pragma once

#include "common/build_data.h"
#include "common/process_flags.h"
#include "common/sha256.h"
#include "game/entry.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"
#include "transfer/transfer.h"
#include "updater/server_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd::test {

// The entry's size and hash must describe bytes; make_blob keeps the two in step.
struct Blob {
    std::string bytes;
    game::Entry entry;
};

// Deterministic bytes that differ with the seed, so that a blob served for another cannot pass.
inline std::string blob_bytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits, because the low bits of a generator modulo a power of two
        // repeat after few steps.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline Blob make_blob(std::string path, std::size_t size, std::uint32_t seed, std::string layer = "base")
{
    Blob blob;
    blob.bytes = blob_bytes(size, seed);
    blob.entry = game::Entry{std::move(path), size, sha256_hex(blob.bytes), std::move(layer)};
    return blob;
}

// A working folder, a loopback update host that is the default one (base "/updates") and serves a
// mirror ("/mirror") too, a recording progress and a fake clock, so that back-off costs no time.
class TransferFixture : public ::testing::Test {
protected:
    TransferFixture()
    {
        std::filesystem::create_directories(work);
        // Saved before the change, so that the destructor can restore it even after a failed
        // ASSERT.
        m_saved = build_data();
        BuildData data = m_saved;
        data.default_update_server = server.url("/updates");
        replace_build_data(std::move(data));
    }
    ~TransferFixture() override
    {
        replace_build_data(m_saved);
        flags::rate_limit_mib.store(0);
        flags::worker_override.store(0);
        transfer::fail_worker_start_for_testing(std::nullopt);
    }

    std::string default_base() const { return server.url("/updates"); }
    std::string mirror_base() const { return server.url("/mirror"); }

    static updater::ServerAddress address(std::optional<std::string> base, HttpLimits limits = {})
    {
        return updater::ServerAddress{std::move(base), HttpAgent(limits)};
    }

    // The server path at which a configured host's blob lies.
    static std::string blob_path(const std::string& host_path, const Blob& blob)
    {
        return host_path + "/blobs/" + blob.entry.sha256;
    }
    void serve(const std::string& host_path, const Blob& blob) { server.put(blob_path(host_path, blob), blob.bytes); }

    std::filesystem::path part(std::uint64_t index, const Blob& blob) const
    {
        return transfer::part_file_path(work, index, blob.entry);
    }
    // Works on its own copy of the path: "17-<hash>.part" becomes "17-<hash>.incoming" in the same
    // folder.
    static std::filesystem::path incoming(std::filesystem::path part) { return part.replace_extension("incoming"); }

    Status run(const updater::ServerAddress& server_address, const std::vector<Blob>& blobs)
    {
        std::vector<transfer::PlanEntry> items;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            // The position in the list becomes the index in the staging name, so part(i, blob)
            // finds the file of blobs[i].
            items.push_back({work / blobs[i].entry.path, blobs[i].entry, i, false});
            total += blobs[i].entry.size;
        }
        return transfer::transfer_pool(server_address, work, items, total, progress);
    }

    FakeClock clock;
    TempDir temp;
    // Built from temp, which therefore has to be declared above it.
    std::filesystem::path work = temp / "game/.kestrova-update";
    HttpServer server;
    RecordingProgress progress;

private:
    BuildData m_saved;
};

} // namespace kd::test
