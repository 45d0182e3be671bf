#pragma once

#include "common/build_data.h"
#include "common/process_flags.h"
#include "common/sha256.h"
#include "flow/plan.h"
#include "game/entry.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/game_root.h"
#include "support/http_server.h"
#include "support/recording_progress.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "transfer/transfer.h"
#include "transfer/transfer_fixture.h"
#include "updater/initial_list.h"
#include "updater/transaction/layout.h"
#include "updater/transaction/markers.h"
#include "updater/transaction/update_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A loopback update host with signed releases, a game root in a temporary folder and build data that
// trusts the test key and points at the host, for tests that run the whole update transaction.
//
//   Host layout (one HttpServer):
//     /host/manifest.json, manifest.sig (+ manifest-v2.* from sequence 4)  the configured update host
//     /host/blobs/<sha256>                                                 its catalog files
//     /launcher/client/v1/<sha256>                                         initial-layer files
//   The default update host of the build data is <server>/updates, so that initial and mod files
//   (which always come from the default host's origin) are served here too, while the configured host
//   (/host) is another one: no release folders, and any sequence above the built-in one.
namespace kd::test {

class TransactionFixture : public ::testing::Test {
protected:
    // The built-in catalog's sequence: the rollback floor of every release a test publishes.
    static constexpr std::uint64_t builtin_sequence = 1;

    TransactionFixture()
    {
        std::filesystem::create_directories(temp / "tmp");
        // Lock files of the update transaction go to a folder of this test, not the system's.
        platform::fake().set_temp_dir(temp / "tmp");
        clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(now)));

        m_saved = build_data();
        initial = make_initial_layer();
        BuildData data = signed_build_data(key, catalog_text(header(builtin_sequence), {builtin_entry()}),
            entries_text(entries_of(initial)));
        data.default_update_server = server.url("/updates");
        data.game_exe_sha256 = initial.back().entry.sha256;
        replace_build_data(std::move(data));
        for (const Blob& blob : initial)
            server.put("/launcher/client/v1/" + blob.entry.sha256, blob.bytes);
    }

    ~TransactionFixture() override
    {
        replace_build_data(m_saved);
        flags::rate_limit_mib.store(0);
        flags::worker_override.store(0);
    }

    // --- releases ---------------------------------------------------------------------------------

    // The header of a release of this sequence, valid from an hour ago for 30 days.
    CatalogHeader header(std::uint64_t sequence) const
    {
        CatalogHeader h;
        h.sequence = sequence;
        h.created = now - 3600;
        h.expires = now + 30 * 86400;
        return h;
    }

    // Signs and serves a release: its catalog (files in this order; component entries only in the
    // second-format catalog, which is served from sequence 4 on) and the blob of every file. Replaces
    // the release served before. Answers the catalog digest (that of the first-format text).
    std::string publish(std::uint64_t sequence, const std::vector<Blob>& files)
    {
        return publish(header(sequence), files);
    }
    std::string publish(const CatalogHeader& h, const std::vector<Blob>& files)
    {
        std::vector<game::Entry> all = entries_of(files), first;
        for (const game::Entry& entry : all) {
            if (entry.layer != "component")
                first.push_back(entry);
        }
        std::string manifest = catalog_text(h, first);
        server.put("/host/manifest.json", manifest);
        server.put("/host/manifest.sig", key.sign(manifest));
        if (h.sequence >= 4) {
            std::string second = catalog_text(h, all);
            server.put("/host/manifest-v2.json", second);
            server.put("/host/manifest-v2.sig", key.sign(second));
        }
        for (const Blob& blob : files)
            serve(blob);
        published = files;
        return sha256_hex(manifest);
    }

    // Serves one blob on the configured host (also one the catalog does not list yet).
    void serve(const Blob& blob) { server.put(blob_path(blob), blob.bytes); }
    static std::string blob_path(const Blob& blob) { return "/host/blobs/" + blob.entry.sha256; }
    static std::string initial_path(const Blob& blob) { return "/launcher/client/v1/" + blob.entry.sha256; }

    // A small release of catalog files: one in each of a few top folders.
    static std::vector<Blob> sample_files(std::uint32_t seed = 1)
    {
        return {make_blob("maps/Aden.unr", 3000, seed), make_blob("textures/Giran.utx", 5000, seed + 1),
            make_blob("system/Interface.u", 700, seed + 2, "patch"), make_blob("music/Oren.ogg", 1200, seed + 3)};
    }

    // --- the game folder --------------------------------------------------------------------------

    // Writes files into the game root as a finished install would hold them.
    void place(const std::vector<Blob>& files) const
    {
        for (const Blob& blob : files)
            write_file(root / blob.entry.path, blob.bytes);
    }
    // A complete client of the published release: the initial layer and every catalog file.
    void place_client() const
    {
        place(initial);
        place(published);
    }
    std::filesystem::path file(const Blob& blob) const { return root / blob.entry.path; }
    std::filesystem::path working() const { return transaction::working_folder_of(root); }
    std::filesystem::path marker(std::string_view name) const { return working() / name; }
    std::string marker_text_of(std::string_view name) const { return read_file(marker(name)); }
    bool exists(const std::filesystem::path& path) const { return std::filesystem::exists(path); }
    static std::string marker_for(std::uint64_t sequence, const std::string& digest)
    {
        return transaction::marker_text(sequence, digest);
    }
    // The backup folders of the working folder, by name.
    std::vector<std::filesystem::path> backup_folders() const
    {
        std::vector<std::filesystem::path> folders;
        if (!exists(working()))
            return folders;
        for (const auto& item : std::filesystem::directory_iterator(working())) {
            if (item.is_directory() && item.path().filename().string().starts_with("backup-"))
                folders.push_back(item.path());
        }
        return folders;
    }

    // --- running the transaction -------------------------------------------------------------------

    std::string host() const { return server.url("/host"); }

    Result<flow::Plan> check(bool is_init = false)
    {
        return transaction::update_client(root, host(), std::nullopt, progress, is_init);
    }
    Result<flow::Plan> download(const flow::Plan& confirmed)
    {
        return transaction::update_client(root, host(), confirmed, progress, false);
    }
    // A check, then a download of the plan it made (the check's failure when it fails).
    Result<flow::Plan> update()
    {
        auto plan = check();
        if (!plan)
            return plan;
        return download(*plan);
    }

    // The requests made for one blob path so far.
    std::size_t requests_of(const std::string& path) const { return server.requests(path).size(); }

    // --- helpers ----------------------------------------------------------------------------------

    static std::vector<game::Entry> entries_of(const std::vector<Blob>& blobs)
    {
        std::vector<game::Entry> entries;
        for (const Blob& blob : blobs)
            entries.push_back(blob.entry);
        return entries;
    }

    // The paths (so also the component set) and order of the build's own initial-layer list, each with
    // small content of its own; system/L2.exe last, being the fake game.
    static std::vector<Blob> make_initial_layer()
    {
        auto list = updater::read_initial_list(build_data().builtin_initial_list);
        EXPECT_TRUE(list) << "the build's initial-layer list does not read";
        std::vector<Blob> blobs;
        if (!list)
            return blobs;
        std::uint32_t seed = 1000;
        for (const game::Entry& entry : *list) {
            if (entry.path == "system/L2.exe") {
                std::string exe = fake_game_bytes();
                blobs.push_back({exe, game::Entry{entry.path, exe.size(), sha256_hex(exe), "initial"}});
            } else {
                blobs.push_back(make_blob(entry.path, 64 + seed % 200, seed, "initial"));
            }
            ++seed;
        }
        return blobs;
    }

    static game::Entry builtin_entry() { return make_blob("maps/Builtin.unr", 10, 9999).entry; }

    // 2024-01-01 00:00:00 UTC, the fake clock's wall at the start.
    static constexpr std::uint64_t now = 1704067200;

    FakeClock clock;
    TempDir temp;
    std::filesystem::path root = temp / "Kestrova Client";
    HttpServer server;
    SigningKey key;
    RecordingProgress progress;
    std::vector<Blob> initial;   // the initial layer of the build data, in list order
    std::vector<Blob> published; // the files of the release last published

private:
    BuildData m_saved;
};

} // namespace kd::test
