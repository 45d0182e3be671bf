/*
 * Runs the update transaction end to end against a loopback host and judges it by the plan or
 * error it returns, the files and markers left in the folder, and the requests the host saw. A
 * typical test publishes a signed release, runs a check to get a plan, then hands that plan back
 * for a download, which checks again before it touches the folder. Interference is timed through
 * progress reports, fake platform hooks and a settable clock. The request log, the clock and the
 * progress object last for a whole test, so later counts include earlier steps.
 */
#include "updater/transaction/update_client.h"

#include "common/sha256.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"
#include "support/fifo_hold.h"
#include "transaction/transaction_fixture.h"
#include "transfer/blob_source.h"
#include "updater/backups.h"
#include "updater/transaction/update_lock.h"
#include "updater/verified_cache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd::transaction {
namespace {

using test::Blob;
using test::make_blob;
using test::read_file;
using test::write_file;

// The two expect_ helpers look at different evidence. expect_no_work judges the plan a run
// answered, expect_installed judges the disk and the markers. A complete install should satisfy
// both, since a run could answer an empty plan and still leave a marker behind.
class UpdateClientTest : public test::TransactionFixture {
protected:
    // The answer of a successful apply: no work left under this catalog.
    void expect_no_work(const flow::Plan& plan, const std::string& digest, std::uint64_t files)
    {
        EXPECT_EQ(plan.catalog_digest, digest);
        EXPECT_TRUE(plan.mods_digest.empty());
        EXPECT_TRUE(plan.components.empty());
        EXPECT_TRUE(plan.names.empty());
        // One sum stands for four zero checks. required_space must be zero as well, so the apply
        // slack is not demanded when there is nothing to do.
        EXPECT_EQ(plan.missing + plan.changed + plan.bytes + plan.required_space, 0u);
        EXPECT_EQ(plan.files, files);
        EXPECT_FALSE(plan.pending);
        EXPECT_FALSE(plan.initial);
    }

    // The folder holds exactly the published release (and the initial layer when asked), and the
    // markers say the release was completed.
    void expect_installed(std::uint64_t sequence, const std::string& digest, bool with_initial = true)
    {
        // Compares with the release last published, so call this before the test publishes another
        // one. Otherwise the folder would be held against files it was not asked to install.
        for (const Blob& blob : published)
            EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        if (with_initial) {
            for (const Blob& blob : initial)
                EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        }
        // The whole marker text is compared, sequence and digest together. The pending and
        // installing markers must be gone too, because either one left behind would make the next
        // check treat the release as unfinished.
        EXPECT_EQ(marker_text_of(installed_marker), marker_for(sequence, digest));
        EXPECT_FALSE(exists(marker(pending_marker)));
        EXPECT_FALSE(exists(marker(installing_client_marker)));
    }

    // Installs release `sequence` of the sample files into the (absent) root through the transaction.
    std::string install(std::uint64_t sequence, std::vector<Blob> files)
    {
        std::string digest = publish(sequence, files);
        auto done = update();
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void. The streamed message is evaluated only on failure, so reading the error of
        // a successful result does not happen.
        EXPECT_TRUE(done) << done.error().key << ": " << done.error().detail;
        return digest;
    }

    static std::string error_of(const Result<flow::Plan>& result)
    {
        // Success becomes a word of its own, so an expected key can be compared in one EXPECT_EQ,
        // and a run that passes unexpectedly prints "success" against that key.
        return result ? std::string("success") : std::string(result.error().key);
    }
};

TEST_F(UpdateClientTest, FreshInstallOfAnEmptyFolderReceivesTheInitialLayerAndTheCatalog)
{
    // An absent root, an empty one and one holding only the working folder are all fresh folders.
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        // Takes away what the previous round installed, including the working folder with its
        // markers and cache. The server's request log is not cleared, which is why the counts
        // further down grow with the round.
        std::filesystem::remove_all(root);
        if (shape == 1)
            std::filesystem::create_directories(root);
        if (shape == 2)
            std::filesystem::create_directories(working());
        const std::string digest = publish(2, sample_files());

        auto plan = check();
        ASSERT_TRUE(plan) << plan.error().key << ": " << plan.error().detail;
        EXPECT_TRUE(plan->initial);
        EXPECT_FALSE(plan->pending);
        EXPECT_EQ(plan->files, published.size() + initial.size());
        EXPECT_EQ(plan->missing, plan->files);
        EXPECT_EQ(plan->changed, 0u);
        // The catalog first, then the initial-layer files it does not list.
        std::vector<std::string> names;
        for (const Blob& blob : published)
            names.push_back(blob.entry.path);
        for (const Blob& blob : initial)
            names.push_back(blob.entry.path);
        // Order matters as well as content: names follow the catalog's order and then the initial
        // list's. The sample files share no path with the initial layer, so both lists appear here
        // in full.
        EXPECT_EQ(plan->names, names);
        std::uint64_t bytes = 0;
        for (const Blob& blob : published)
            bytes += blob.entry.size;
        for (const Blob& blob : initial)
            bytes += blob.entry.size;
        EXPECT_EQ(plan->bytes, bytes);
        // No term for backup copies here, because a fresh folder has no file to replace. The slack
        // is added once, not per file.
        EXPECT_EQ(plan->required_space, bytes + apply_slack_bytes);
        // Only shape 0 starts without a root, so only there must the root still be absent after
        // the check.
        EXPECT_EQ(exists(root), shape != 0) << "a check creates nothing";

        auto done = download(*plan);
        ASSERT_TRUE(done) << done.error().key << ": " << done.error().detail;
        expect_no_work(*done, digest, plan->files);
        expect_installed(2, digest);
        EXPECT_TRUE(backup_folders().empty()) << "nothing was replaced";
        // Each round fetches an initial file once, so the expected count is 1, 2 and 3 for shapes
        // 0, 1 and 2. A higher number would mean a file was fetched twice in one install.
        for (const Blob& blob : initial)
            EXPECT_EQ(requests_of(initial_path(blob)), static_cast<std::size_t>(shape + 1)) << blob.entry.path;

        // Installed: the next check finds nothing to do and no initial layer.
        auto again = check();
        ASSERT_TRUE(again) << again.error().key;
        EXPECT_FALSE(again->initial);
        EXPECT_TRUE(again->names.empty());
        // Once installed, the plan counts the catalog's files alone. The initial files are still
        // on disk but no longer take part in the check.
        EXPECT_EQ(again->files, published.size());
    }
}

TEST_F(UpdateClientTest, AFolderWithAnythingInItIsNoFreshInstall)
{
    publish(2, sample_files());
    write_file(root / "readme.txt", "mine");
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    // A single foreign file is enough to turn the initial layer off, so the plan holds just the
    // four catalog files. Other tests write the same readme.txt to keep their plans free of
    // initial files.
    EXPECT_FALSE(plan->initial);
    EXPECT_EQ(plan->files, published.size());
    EXPECT_EQ(plan->missing, published.size());
}

TEST_F(UpdateClientTest, UpdateReplacesChangedFilesAddsNewOnesAndKeepsBackups)
{
    std::vector<Blob> first = sample_files();
    install(2, first);

    std::vector<Blob> second = first;
    second[1] = make_blob("textures/Giran.utx", 6000, 77);
    second.push_back(make_blob("sounds/Dion.uax", 900, 78));
    const std::string digest = publish(3, second);

    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    EXPECT_FALSE(plan->initial);
    EXPECT_EQ(plan->changed, 1u);
    EXPECT_EQ(plan->missing, 1u);
    // Changed and missing files are not grouped: they come in catalog order, here index 1 and then
    // index 4.
    EXPECT_EQ(plan->names, (std::vector<std::string>{"textures/Giran.utx", "sounds/Dion.uax"}));
    EXPECT_EQ(plan->bytes, 6000u + 900u);
    // The replaced file's current size is its backup copy.
    EXPECT_EQ(plan->required_space, 6000u + 900u + first[1].entry.size + apply_slack_bytes);

    auto done = download(*plan);
    ASSERT_TRUE(done) << done.error().key << ": " << done.error().detail;
    expect_no_work(*done, digest, second.size());
    expect_installed(3, digest);

    auto backups = backup_folders();
    ASSERT_EQ(backups.size(), 1u);
    // Backups lie in one flat folder, so the path separator is folded into the name:
    // maps/File166.unr is kept under a name starting with maps__File166.
    const std::string flat = updater::flatten_path("textures/Giran.utx");
    EXPECT_EQ(read_file(backups[0] / flat), first[1].bytes);
    auto completed = nlohmann::json::parse(read_file(backups[0] / updater::completed_record_name));
    // The record maps the flat name to the hash of the old content, so a backup can be matched
    // with what was replaced. The added sound file has no entry because it replaced nothing.
    EXPECT_EQ(completed, (nlohmann::json{{flat, first[1].entry.sha256}}));
    // Only the files to fetch were requested, each once.
    EXPECT_EQ(requests_of(blob_path(second[1])), 1u);
    EXPECT_EQ(requests_of(blob_path(second[4])), 1u);
    // Blob paths are content hashes, so the old and new texture have different paths and separate
    // counts. This unchanged file keeps the single request from the first install, which shows the
    // update did not fetch it again.
    EXPECT_EQ(requests_of(blob_path(second[0])), 1u) << "fetched by the install only";
}

TEST_F(UpdateClientTest, RepairRestoresACorruptedFileAndBacksUpTheDamagedCopy)
{
    std::vector<Blob> files = sample_files();
    const std::string digest = install(2, files);
    std::string damaged = files[0].bytes;
    // XOR with a nonzero mask is certain to change the byte, and the length stays 3000. A check
    // that compared sizes alone would miss this damage.
    damaged[100] ^= 0x55; // same size, other content
    write_file(file(files[0]), damaged);

    // The argument selects the first check after start, the mode that may rely on saved records
    // instead of hashing. The rewrite must invalidate the record of this file for the damage to
    // show.
    auto plan = check(true); // the verified-files cache must not hide a changed file
    ASSERT_TRUE(plan) << plan.error().key;
    EXPECT_EQ(plan->changed, 1u);
    EXPECT_EQ(plan->names, std::vector<std::string>{files[0].entry.path});

    auto done = download(*plan);
    ASSERT_TRUE(done) << done.error().key << ": " << done.error().detail;
    expect_installed(2, digest);
    auto backups = backup_folders();
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the damaged bytes as they were found, so a repair does not lose content the
    // player may have changed on purpose.
    EXPECT_EQ(read_file(backups[0] / updater::flatten_path(files[0].entry.path)), damaged);
}

TEST_F(UpdateClientTest, ResumesAfterTheServerDroppedMidDownload)
{
    // Two windows; the host drops every answer after 1 MiB, so the first run ends after its attempts.
    const std::uint64_t size = transfer::window_bytes + 1'048'576;
    std::vector<Blob> files = {make_blob("maps/Giran.unr", size, 5), make_blob("maps/Aden.unr", 2000, 6)};
    // With one catalog file already in place the folder is not fresh. The plan then holds only the
    // large file, and the final check leaves the initial layer out.
    place({files[1]});
    const std::string digest = publish(2, files);
    test::Reply drop;
    drop.close_after = 1'048'576;
    server.set_reply(blob_path(files[0]), drop);

    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    auto failed = download(*plan);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().key, keys::network);
    EXPECT_FALSE(exists(marker(pending_marker))) << "nothing was replaced";
    EXPECT_FALSE(exists(file(files[0])));
    // Counts the attempts of the failed run. Every attempt delivers 1 MiB before the drop and the
    // next goes on from there, so this number also gives the offset at which the second run must
    // start.
    const std::size_t first_run = requests_of(blob_path(files[0]));
    server.set_reply(blob_path(files[0]), test::Reply{});

    auto again = check();
    ASSERT_TRUE(again) << again.error().key;
    // The partly filled staging file must not alter the plan, otherwise a plan confirmed before
    // the interruption could not be used again.
    EXPECT_TRUE(flow::same_plan(*plan, *again));
    auto done = download(*again);
    ASSERT_TRUE(done) << done.error().key << ": " << done.error().detail;
    expect_installed(2, digest, false);

    // The second run went on where the first stopped, and nothing came twice beyond one window.
    auto requests = server.requests(blob_path(files[0]));
    ASSERT_GT(requests.size(), first_run);
    auto range = requests[first_run].header("Range");
    ASSERT_TRUE(range);
    // For example, three attempts of 1048576 bytes leave 3145728 bytes in staging, so the next
    // request must begin with "bytes=3145728-".
    EXPECT_TRUE(range->starts_with("bytes=" + std::to_string(first_run * drop.close_after.value()) + "-")) << *range;
    // The same progress object saw both runs, so this total covers them together. It allows at
    // most one window to be downloaded again.
    EXPECT_LE(progress.downloaded(), size + transfer::window_bytes);
}

TEST_F(UpdateClientTest, ACatalogOlderThanTheMarkersIsRefused)
{
    install(3, sample_files());
    publish(2, sample_files());
    auto plan = check();
    // The installed marker says 3 and the host offers 2. The signature and dates of the older
    // release are valid, so the marker is what stops it.
    EXPECT_EQ(error_of(plan), keys::rollback);
}

TEST_F(UpdateClientTest, MarkersAreJudgedOnSequenceAndDigest)
{
    const std::string digest = publish(5, sample_files());
    // With every file in place, the outcome of a case depends on the marker text alone.
    place_client();
    struct Case {
        const char* name;
        std::string text;
        std::string_view key; // empty: passes
    };
    // A lower sequence passes whatever follows it, an equal one needs the same digest, and a
    // higher or unreadable one is refused. The large number is 2^64, one more than 64 bits can
    // hold. In the 128-byte case the plus sign, 61 zeros, "5 " and a 64-character digest come to 1
    // + 61 + 2 + 64 = 128, so the trailing junk falls just outside. The line end in the last case
    // lies within the limit and so counts as part of the digest.
    const Case cases[] = {
        {"same release", "5 " + digest, ""},
        {"same sequence, other digest", "5 " + std::string(64, 'a'), keys::rollback},
        {"older release", "4 anything at all", ""},
        {"newer release", "6 " + digest, keys::rollback},
        {"leading plus", "+5 " + digest, ""},
        {"no space", "5", keys::rollback},
        {"no number", " " + digest, keys::rollback},
        {"not a number", "5x " + digest, keys::rollback},
        {"too large a number", "18446744073709551616 " + digest, keys::rollback},
        {"judged on the first 128 bytes", "+" + std::string(61, '0') + "5 " + digest + "trailing junk", ""},
        {"line end after the digest", "5 " + digest + "\n", keys::rollback},
    };
    for (const char* name : {installed_marker.data(), pending_marker.data()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            // Leaves exactly one marker for each case. A marker from an earlier case, or the other
            // kind of marker, could otherwise decide the result.
            std::filesystem::remove_all(working());
            write_file(marker(name), c.text);
            auto plan = check();
            EXPECT_EQ(error_of(plan), c.key.empty() ? "success" : std::string(c.key));
        }
    }
}

TEST_F(UpdateClientTest, APlanThatChangedSinceTheCheckIsRefusedBeforeAnyDownload)
{
    std::vector<Blob> files = sample_files();
    install(2, files);
    std::vector<Blob> second = files;
    second[2] = make_blob("system/Interface.u", 800, 40, "patch");
    publish(3, second);
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;

    // The check saw one changed file. The download's own check now sees two, so the plan it makes
    // no longer equals the one the player confirmed.
    write_file(file(files[0]), "changed by the player meanwhile");
    const std::size_t before = server.requests().size();
    auto done = download(*plan);
    EXPECT_EQ(error_of(done), keys::changedPlan);
    auto after = server.requests();
    // Only requests made after the snapshot are examined. Fetching the catalog again is allowed,
    // because the new plan is built from it, but no blob may be requested.
    for (std::size_t i = before; i < after.size(); ++i)
        EXPECT_FALSE(after[i].path.starts_with("/host/blobs/")) << after[i].path;
    EXPECT_FALSE(exists(marker(pending_marker)));
    EXPECT_EQ(read_file(file(files[2])), files[2].bytes);
}

TEST_F(UpdateClientTest, AFileCreatedDuringTheDownloadStopsTheApplyLoop)
{
    std::vector<Blob> files = sample_files();
    const std::string digest = publish(2, files);
    write_file(root / "readme.txt", "not a fresh folder");
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    ASSERT_EQ(plan->missing, files.size());

    // Once the downloads are done, the last file to fetch appears in the folder.
    progress.on_report = [&](const test::RecordingProgress::Report& report) {
        // The verify stage is reported before the apply loop and again for the final verification,
        // so the existence test keeps this from writing a second time. At this point the plan
        // still takes the file for missing.
        if (report.stage == "verify" && report.n == 0 && !exists(file(files.back())))
            write_file(file(files.back()), "in the way");
    };
    auto done = download(*plan);
    EXPECT_EQ(error_of(done), keys::changedPlan);
    // The earlier entries were placed; the run stopped under the pending marker.
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        EXPECT_EQ(read_file(file(files[i])), files[i].bytes) << files[i].entry.path;
    EXPECT_EQ(read_file(file(files.back())), "in the way");
    // The pending marker is written before the first file is moved and stays when the loop stops.
    // It tells the next check that the folder may hold a mix of two states.
    EXPECT_EQ(marker_text_of(pending_marker), marker_for(2, digest));
    EXPECT_FALSE(exists(marker(installed_marker)));

    // The next check reports the pending work; a download of it finishes the release.
    progress.on_report = nullptr;
    auto again = check();
    ASSERT_TRUE(again) << again.error().key;
    EXPECT_TRUE(again->pending);
    // The planted file now exists with other content, so it counts as changed, not missing. The
    // files already placed need no more work.
    EXPECT_EQ(again->changed, 1u);
    auto finished = download(*again);
    ASSERT_TRUE(finished) << finished.error().key << ": " << finished.error().detail;
    expect_installed(2, digest, false);
}

TEST_F(UpdateClientTest, TooLittleFreeSpaceIsRefusedAndCreatesNothing)
{
    publish(2, sample_files());
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    // One byte short is refused and the exact amount below is accepted, so the limit is inclusive.
    platform::fake().set_free_space(plan->required_space - 1);
    auto done = download(*plan);
    EXPECT_EQ(error_of(done), keys::space);
    // Free space is tested before the root is created or any blob is fetched, so a refusal leaves
    // nothing to clean up.
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(server.requests("/host/blobs/" + published[0].entry.sha256).empty());

    platform::fake().set_free_space(plan->required_space);
    auto enough = download(*plan);
    EXPECT_TRUE(enough) << error_of(enough);
}

TEST_F(UpdateClientTest, CompleteStagingFilesOfAnInterruptedRunCountAsSpaceAlreadyUsed)
{
    std::vector<Blob> files = sample_files();
    publish(2, files);
    write_file(root / "readme.txt", "not a fresh folder");
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    // An earlier run completed the staging file of the second entry (index 1), and half of the third.
    write_file(transfer::part_file_path(working(), 1, files[1].entry), files[1].bytes);
    // 300 of 700 bytes is an incomplete staging file and earns no credit.
    write_file(transfer::part_file_path(working(), 2, files[2].entry), files[2].bytes.substr(0, 300));
    // The four samples need 3000 + 5000 + 700 + 1200 = 9900 bytes plus the slack. The complete
    // 5000-byte staging file is already on disk, which leaves 4900 plus the slack.
    const std::uint64_t credited = plan->required_space - files[1].entry.size;

    platform::fake().set_free_space(credited - 1);
    EXPECT_EQ(error_of(download(*plan)), keys::space);
    platform::fake().set_free_space(credited);
    auto done = download(*plan);
    EXPECT_TRUE(done) << error_of(done);
    EXPECT_TRUE(server.requests(blob_path(files[1])).empty()) << "the complete staging file was used";
}

TEST_F(UpdateClientTest, ASecondTransactionOnTheSameRootIsLocked)
{
    publish(2, sample_files());
    // One check holds the root, waiting in its pause gate.
    progress.pause();
    std::optional<Result<flow::Plan>> first;
    std::thread running([&] { first.emplace(check()); });
    // Waiting for the held gate, not for a length of time, makes sure the first check owns the
    // lock before the second one tries.
    progress.wait_until_held(1);

    // The second run needs a progress object of its own. With the paused one it could wait in the
    // same gate instead of answering.
    test::RecordingProgress other;
    auto second = update_client(root, host(), std::nullopt, other, false);
    EXPECT_EQ(error_of(second), keys::locked);

    progress.resume();
    // The result is written by the other thread, so it may be read only after the join.
    running.join();
    ASSERT_TRUE(first && *first) << error_of(*first);

    // The lock file stays behind and blocks nobody.
    auto canonical = game::validate_root(root, game::Strict::no);
    ASSERT_TRUE(canonical);
    auto lock_path = UpdateLock::path_for(*canonical);
    ASSERT_TRUE(lock_path);
    EXPECT_TRUE(exists(*lock_path));
    EXPECT_EQ(lock_path->parent_path(), temp / "tmp");
    auto later = check();
    EXPECT_TRUE(later) << error_of(later);
}

TEST_F(UpdateClientTest, ALinkSwappedInForAHeldFolderMakesTheApplyWriteNothingOutsideTheRoot)
{
    std::vector<Blob> files = sample_files();
    install(2, files);
    files[0] = make_blob(files[0].entry.path, 3100, 71); // maps/Aden.unr changes
    publish(3, files);
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);

    // While the apply holds maps/, another writer of the root moves it away and puts a link to a folder
    // outside the root in its place, just before the new file is renamed into it.
    const std::filesystem::path outside = temp / "outside";
    write_file(outside / "Aden.unr", "not a game file");
    // The hook fires inside the apply, after its folder checks, right before the one rename that
    // matters. Swapping the link in earlier would test the check walk instead.
    platform::fake().before_call(platform::Operation::rename_replace, "/maps/Aden.unr", [&] {
        std::filesystem::rename(root / "maps", root / "maps-away");
        std::filesystem::create_directory_symlink(outside, root / "maps");
    });
    EXPECT_EQ(error_of(download(*plan)), keys::unsafePath);
    EXPECT_EQ(read_file(outside / "Aden.unr"), "not a game file");
    // Exactly one entry means that neither the new file nor a temporary one was written through
    // the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    // The apply had already begun when it stopped, so the release stays marked as pending.
    EXPECT_TRUE(exists(marker(pending_marker)));
}

TEST_F(UpdateClientTest, BackupCopiesThatFailToReachTheDiskAreNeverLeftUnderTheirNames)
{
    // More changed files than one batch of copies flushed together.
    std::vector<Blob> files;
    // The names run from File100 to File169, so the three digits minus 100 give the index. The
    // sizes and contents differ, which lets a backup stored under the wrong name be noticed.
    for (std::uint32_t i = 0; i < 70; ++i)
        files.push_back(make_blob("maps/File" + std::to_string(100 + i) + ".unr", 100 + i, i + 1));
    install(2, files);
    std::vector<Blob> next = files;
    for (std::uint32_t i = 0; i < next.size(); ++i)
        next[i] = make_blob(next[i].entry.path, 200 + i, 500 + i);
    publish(3, next);
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);
    ASSERT_EQ(plan->changed, 70u);

    // File166 has index 66. With batches of 64 it falls into the second one, so the first batch is
    // complete when the flush fails.
    platform::fake().inject({.operation = platform::Operation::flush, .path_contains = "maps__File166"});
    EXPECT_EQ(error_of(download(*plan)), keys::disk);
    for (const Blob& blob : files)
        EXPECT_EQ(read_file(file(blob)), blob.bytes) << "nothing was replaced";
    ASSERT_EQ(backup_folders().size(), 1u);
    std::size_t whole = 0;
    for (const auto& item : std::filesystem::directory_iterator(backup_folders()[0])) {
        const std::string name = item.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
        // "maps__File" has 10 characters, so for maps__File166.unr this reads "166" and yields
        // index 66.
        const std::size_t n = std::stoul(name.substr(std::string("maps__File").size(), 3)) - 100;
        EXPECT_EQ(read_file(item.path()), files[n].bytes) << name;
        ++whole;
    }
    // Indexes 0 to 63 are kept. The second batch, 64 to 69, leaves neither final names nor
    // temporary files, so whatever carries a backup's name is whole.
    EXPECT_EQ(whole, 64u) << "the first batch was flushed and named";

    // Backup folders are named after the start of the run, so the clock moves on to give the retry
    // a folder of its own.
    clock.advance(std::chrono::seconds(1));
    auto again = check();
    ASSERT_TRUE(again) << error_of(again);
    auto done = download(*again);
    EXPECT_TRUE(done) << error_of(done);
    for (const Blob& blob : next)
        EXPECT_EQ(read_file(file(blob)), blob.bytes);
}

TEST_F(UpdateClientTest, NobodyElseCanHoldTheLockThroughASharedTemporaryFolder)
{
    publish(2, sample_files());
    const std::filesystem::path shared = temp / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Drops the folder the fixture set, so that the lock's place is worked out from the
    // environment variables as it would be on a real system.
    platform::fake().set_temp_dir(std::nullopt);
    platform::fake().set_env("TMPDIR", shared.string());

    // Another local user computes the lock file's name from the root and holds that file in the shared folder.
    auto canonical = game::validate_root(root, game::Strict::no);
    ASSERT_TRUE(canonical);
    auto lock_path = UpdateLock::path_for(*canonical);
    ASSERT_TRUE(lock_path) << lock_path.error().detail;
    const std::filesystem::path planted = shared / lock_path->filename();
    int held = ::open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, not to the process, so this lock would block the transaction
    // even from inside the same test process if both used the same file.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto plan = check();
    EXPECT_TRUE(plan) << error_of(plan);
    // The lock sits one level down, in a subfolder of the shared folder, which is why the planted
    // file of the same name does not get in its way.
    EXPECT_EQ(lock_path->parent_path().parent_path(), test::real(shared));

    // A private folder that is not private after all is no place for the lock: it goes to the private one
    // in the cache folder, and nowhere when there is none.
    std::filesystem::permissions(lock_path->parent_path(), std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    platform::fake().set_env("XDG_RUNTIME_DIR", std::nullopt);
    platform::fake().set_env("XDG_CACHE_HOME", (temp / "cache").string());
    EXPECT_TRUE(check());
    auto moved = UpdateLock::path_for(*canonical);
    ASSERT_TRUE(moved) << moved.error().detail;
    EXPECT_EQ(moved->parent_path().parent_path(), test::real(temp / "cache"));
    EXPECT_TRUE(std::filesystem::exists(*moved));
    platform::fake().set_env("XDG_CACHE_HOME", std::nullopt);
    platform::fake().set_env("HOME", std::nullopt);
    // With neither XDG_CACHE_HOME nor HOME there is no cache folder to fall back on. The run then
    // fails instead of going on without a lock.
    EXPECT_EQ(error_of(check()), keys::disk);
    ::close(held);
}

TEST_F(UpdateClientTest, TheLockIsReleasedOnEveryFailure)
{
    publish(2, sample_files());
    auto canonical = game::validate_root(root, game::Strict::no);
    ASSERT_TRUE(canonical);
    {
        // The lock lasts as long as this object, so the inner block decides when the next check
        // can get it.
        auto held = UpdateLock::take(*canonical);
        ASSERT_TRUE(held);
        EXPECT_EQ(error_of(check()), keys::locked);
    }
    // A run that fails after taking the lock (a bad catalog signature) leaves it free.
    server.put("/host/manifest.sig", std::string(64, 'x'));
    // The signature error, rather than the locked one, shows that this run got past the lock
    // before it failed.
    EXPECT_EQ(error_of(check()), keys::signature);
    auto held = UpdateLock::take(*canonical);
    EXPECT_TRUE(held) << held.error().key;
}

TEST_F(UpdateClientTest, ACheckNeverHashesOrReportsTheCrestTexture)
{
    std::vector<Blob> files = sample_files();
    files.push_back(make_blob("systextures/Crest.utx", 673, 90));
    const std::string digest = install(2, files);
    write_file(file(files.back()), "any content at all");
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    // For this path only presence counts. Other content of another size is accepted here, while
    // the removal below is reported and repaired.
    EXPECT_TRUE(plan->names.empty());

    std::filesystem::remove(file(files.back()));
    plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    EXPECT_EQ(plan->names, std::vector<std::string>{"systextures/Crest.utx"});
    auto done = download(*plan);
    ASSERT_TRUE(done) << error_of(done);
    EXPECT_EQ(read_file(file(files.back())), files.back().bytes);
}

TEST_F(UpdateClientTest, AnExistingInitialFileWithOtherContentIsAConflict)
{
    publish(2, sample_files());
    // A fresh install that stopped after placing a changed initial file.
    write_file(marker(installing_client_marker), "v1");
    // The installing marker keeps the folder in the state of an unfinished fresh install although
    // it is not empty. The initial layer is therefore still compared with what is on disk.
    write_file(file(initial[0]), "not the initial file");
    // The file is reported as a conflict and not listed as changed, so a file that was there
    // before is not overwritten by the initial layer.
    EXPECT_EQ(error_of(check()), keys::initialConflict);
}

TEST_F(UpdateClientTest, AComponentBuildStandsForItsInitialFile)
{
    // A component entry of an initial library replaces that initial file in the plan.
    auto dll = std::find_if(initial.begin(), initial.end(),
        [](const Blob& blob) { return updater::is_component_path(blob.entry.path); });
    ASSERT_NE(dll, initial.end());
    std::vector<Blob> files = sample_files();
    files.push_back(make_blob(dll->entry.path, 2048, 60, "component"));
    // Sequence 4 is the lowest that works here, because publish leaves component entries out of
    // the first-format catalog and serves the second format only from 4 on.
    const std::string digest = publish(4, files);
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    // The library is in both lists but is one file on disk, so it is counted once.
    EXPECT_EQ(plan->files, files.size() + initial.size() - 1);
    EXPECT_EQ(plan->components, (std::vector<flow::StringPair>{{dll->entry.path, files.back().entry.sha256}}));
    auto done = download(*plan);
    ASSERT_TRUE(done) << error_of(done);
    EXPECT_EQ(read_file(root / dll->entry.path), files.back().bytes);

}

TEST_F(UpdateClientTest, APendingReleaseIsFinishedByADownloadWithNothingToFetch)
{
    std::vector<Blob> files = sample_files();
    const std::string digest = install(2, files);
    write_file(marker(pending_marker), marker_for(2, digest));
    // The folder looks like that of a run that stopped after its last file but before its final
    // markers: the content is right and the pending marker is still there.
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    EXPECT_TRUE(plan->pending);
    EXPECT_TRUE(plan->names.empty());
    // Nothing is to be fetched or backed up, so not even the slack is asked for and a full disk
    // cannot keep the release from being finished.
    EXPECT_EQ(plan->required_space, 0u);
    const std::size_t before = server.requests().size();

    auto done = download(*plan);
    ASSERT_TRUE(done) << error_of(done);
    expect_no_work(*done, digest, plan->files);
    expect_installed(2, digest);
    EXPECT_EQ(server.requests().size(), before + 2) << "only the catalog and its signature";
    EXPECT_TRUE(backup_folders().empty());
}

TEST_F(UpdateClientTest, AFreshInstallIntoAFolderThatFilledMeanwhileIsRefused)
{
    publish(2, sample_files());
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;
    ASSERT_TRUE(plan->initial);
    // Put in after the apply's own check walk, once the downloads are done.
    progress.on_report = [&](const test::RecordingProgress::Report& report) {
        if (report.stage == "apply" && report.n == 0)
            write_file(root / "readme.txt", "mine");
    };
    // The apply looks at the folder once more right before it starts, and a folder that is no
    // longer empty makes the confirmed fresh install invalid.
    EXPECT_EQ(error_of(download(*plan)), keys::changedPlan);
    EXPECT_FALSE(exists(marker(pending_marker)));
    EXPECT_FALSE(exists(marker(installing_client_marker)));
    EXPECT_EQ(read_file(root / "readme.txt"), "mine");
}

TEST_F(UpdateClientTest, CancelIsObeyedInTheCheckWalkAndTheVerifyStageButNotInTheApplyLoop)
{
    std::vector<Blob> files = sample_files();
    const std::string digest = publish(2, files);
    write_file(root / "readme.txt", "not a fresh folder");
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key;

    for (const char* stage : {"checking", "verify"}) {
        SCOPED_TRACE(stage);
        // Cancelling sticks to the progress object, so each stage gets a new one. The plan can be
        // reused, because a cancelled run changes nothing that the plan describes.
        test::RecordingProgress cancelling;
        cancelling.on_report = [&](const test::RecordingProgress::Report& report) {
            if (report.stage == stage)
                cancelling.cancel();
        };
        auto done = update_client(root, host(), *plan, cancelling, false);
        EXPECT_EQ(error_of(done), keys::cancelled);
        EXPECT_FALSE(exists(marker(pending_marker)));
        EXPECT_FALSE(exists(file(files[0])));
    }

    test::RecordingProgress late;
    late.on_report = [&](const test::RecordingProgress::Report& report) {
        // One file is in place by now. Stopping here would leave a mixture of releases, so the
        // loop runs to its end and the result is a success.
        if (report.stage == "apply" && report.n == 1)
            late.cancel();
    };
    auto done = update_client(root, host(), *plan, late, false);
    ASSERT_TRUE(done) << error_of(done);
    expect_installed(2, digest, false);
}

TEST_F(UpdateClientTest, ARootTypedWithATrailingSeparatorIsTheSameFolder)
{
    // An absent root: the free space is that of its parent, which the separator must not hide.
    const std::string digest = publish(2, sample_files());
    // A path that ends in a separator has an empty last part, so its parent_path is the root
    // itself, which does not exist yet. Asking for the free space there would fail.
    const std::filesystem::path typed = root.string() + "/";
    auto plan = update_client(typed, host(), std::nullopt, progress, false);
    ASSERT_TRUE(plan) << error_of(plan);
    auto done = update_client(typed, host(), *plan, progress, false);
    ASSERT_TRUE(done) << error_of(done) << ": " << done.error().detail;
    expect_installed(2, digest);
}

TEST_F(UpdateClientTest, WhatChangesDuringTheDownloadIsFoundBeforeTheFolderIs)
{
    struct Case {
        const char* name;
        std::function<void()> change; // once the downloads are done
        std::string_view key;
    };
    // Each change hits something that was right when the download began. The release expires 30
    // days after the fixture's start, so a clock set 31 days ahead is past it, and -5 seconds is a
    // time before the epoch.
    const Case cases[] = {
        {"a staging file damaged",
         [this] {
             auto part = transfer::part_file_path(working(), 0, published[0].entry);
             std::string bytes = read_file(part);
             bytes[0] ^= 1;
             write_file(part, bytes);
         },
         keys::integrity},
        {"the catalog expired",
         [this] { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(now + 31 * 86400))); },
         keys::expired},
        {"the clock set before 1970",
         [this] { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5))); },
         keys::disk},
    };
    std::vector<Blob> files = sample_files();
    const std::string digest = install(2, files);
    std::vector<Blob> second = files;
    second[0] = make_blob("maps/Aden.unr", 3100, 50);
    publish(3, second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the clock change of the case before. Otherwise the next check would already fail
        // and the case would not reach its own change.
        clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(now)));
        progress.on_report = nullptr;
        auto plan = check();
        ASSERT_TRUE(plan) << error_of(plan);
        progress.on_report = [&](const test::RecordingProgress::Report& report) {
            // A total of 1 is the single changed file, so the change is made once its download is
            // complete and before it is verified.
            if (report.stage == "verify" && report.n == 0 && report.total == 1)
                c.change();
        };
        EXPECT_EQ(error_of(download(*plan)), c.key);
        EXPECT_EQ(read_file(file(files[0])), files[0].bytes) << "nothing was replaced";
        EXPECT_FALSE(exists(marker(pending_marker)));
        EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));
    }
}

// Waits until the clock that stamps changes to files has passed the times of every staging file, so that
// the verify stage can prove what it reads: a change made from then on is stamped later.
void wait_until_staging_files_settled(const std::filesystem::path& working)
{
    std::uint64_t latest = 0;
    for (const auto& item : std::filesystem::directory_iterator(working)) {
        if (item.path().extension() != ".part")
            continue;
        auto info = platform::current().probe(item.path());
        ASSERT_TRUE(info);
        // Takes both times, since a file's content and its metadata can be stamped at different
        // moments.
        latest = std::max({latest, info->write_time, info->change_time});
    }
    // The floor must be strictly later than the newest stamp. While they are equal, a further
    // write could receive the same time and go unnoticed.
    while (platform::current().file_time_floor() <= latest)
        std::this_thread::yield();
}

TEST_F(UpdateClientTest, WhatChangesAfterTheVerifyStageIsStillFoundBeforeTheMarkersAre)
{
    // The verify stage reads every staging file; the check before each move and the final verification
    // read a file again only when it changed since, which is how a damage after the verify stage shows.
    struct Case {
        const char* name;
        bool placed; // the file in the game folder, at the final verification; else its staging file
    };
    const Case cases[] = {{"a staging file damaged before its move", false},
        {"a placed file damaged before the final verification", true}};
    std::vector<Blob> files = sample_files();
    const std::string digest = install(2, files);
    std::vector<Blob> second = files;
    second[0] = make_blob("maps/Aden.unr", 3100, 50);
    const std::string next = publish(3, second);
    auto second_of_run = now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each apply makes a backup folder named after its start.
        clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(++second_of_run)));
        progress.on_report = nullptr;
        auto plan = check();
        ASSERT_TRUE(plan) << error_of(plan);
        // Set once a file has been moved, this tells the verify stage before the apply loop from
        // the final verification, which reports under the same stage name.
        bool applied = false;
        progress.on_report = [&](const test::RecordingProgress::Report& report) {
            if (report.stage == "verify" && report.n == 0 && !applied)
                wait_until_staging_files_settled(working());
            applied = applied || (report.stage == "apply" && report.n > 0);
            const bool now = c.placed ? report.stage == "verify" && report.n == 0 && applied
                                      : report.stage == "apply" && report.n == 0;
            if (!now)
                return;
            const auto damaged = c.placed ? file(second[0]) : transfer::part_file_path(working(), 0, second[0].entry);
            std::string bytes = read_file(damaged);
            // Flips one bit and keeps the size, so only reading the content again can reveal it.
            bytes[0] ^= 1;
            write_file(damaged, bytes);
        };
        EXPECT_EQ(error_of(download(*plan)), keys::integrity);
        // Both damages are found after the apply has begun, so the new release is pending while
        // the installed marker still names the old one. Neither case may be recorded as completed.
        EXPECT_EQ(marker_text_of(pending_marker), marker_for(3, next));
        EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));
        if (!c.placed)
            EXPECT_EQ(read_file(file(files[0])), files[0].bytes) << "nothing was replaced";
    }
    // The next download fetches the damaged file again and finishes the release.
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(++second_of_run)));
    progress.on_report = nullptr;
    auto done = update();
    ASSERT_TRUE(done) << error_of(done);
    expect_installed(3, next, false);
}

TEST_F(UpdateClientTest, AFreshInstallReadsWhatItPlacedOnlyWhenItChanged)
{
    std::vector<Blob> files = sample_files();
    const std::string digest = publish(2, files);
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);
    bool settled = false; // before the verify stage, not the final verification
    progress.on_report = [&](const test::RecordingProgress::Report& report) {
        if (report.stage == "verify" && !settled) {
            wait_until_staging_files_settled(working());
            // Waits only at the first verify report. After the files have moved there is no
            // staging file left whose time would matter.
            settled = true;
        }
    };
    auto done = download(*plan);
    ASSERT_TRUE(done) << error_of(done);
    expect_installed(2, digest);
    // A file is moved into place without changing its content, so its proof from the verify stage
    // still holds and the final verification need not read it. Zero reads under the final path
    // shows that the proof was used.
    for (const Blob& blob : files)
        EXPECT_EQ(platform::fake().calls(platform::Operation::read, file(blob).string()), 0u) << blob.entry.path;
}

TEST_F(UpdateClientTest, NothingIsReplacedWhileTheGameRuns)
{
    std::vector<Blob> files = sample_files();
    install(2, files);
    write_file(file(files[0]), "damaged");
    auto plan = check();
    ASSERT_TRUE(plan) << error_of(plan);

    const std::filesystem::path fifo = temp / "hold";
    // The started game waits on this pipe, so it runs exactly as long as the test holds it and no
    // sleep is needed.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::fake().set_env("KD_FAKE_GAME_HOLD", fifo.string());
    // Files come without execute permission here; the stand-in game needs it to start.
    std::filesystem::permissions(root / "system/L2.exe", std::filesystem::perms::owner_exec,
        std::filesystem::perm_options::add);
    auto exe = game::open_file_read(root / "system/L2.exe");
    ASSERT_TRUE(exe);
    auto game = game::game_start_process(*exe, root / "system");
    ASSERT_TRUE(game) << game.error().detail;
    {
        test::FifoHold hold(fifo);
        ASSERT_TRUE(hold.held());
        EXPECT_EQ(error_of(download(*plan)), keys::alreadyRunning);
        EXPECT_EQ(read_file(file(files[0])), "damaged");
        // The running game is noticed before backups are made, so a refused run leaves no empty
        // backup folder behind.
        EXPECT_TRUE(backup_folders().empty());
    }
    // The hold ended with the block above. Waiting for the process makes sure the game is really
    // gone before the same plan is tried again.
    EXPECT_TRUE(platform::current().wait_process(*game));
    auto done = download(*plan);
    EXPECT_TRUE(done) << error_of(done);
}

TEST_F(UpdateClientTest, TheFirstCheckAfterStartTrustsTheVerifiedFilesRecords)
{
    std::vector<Blob> files = sample_files();
    install(2, files);
    ASSERT_TRUE(exists(working() / updater::verified_cache_name));
    const std::string watched = files[0].entry.path;

    // The first check after start hashes nothing whose record still holds; any later check hashes all.
    platform::fake().reset();
    // Set again after the reset, which also clears the call counts of the install, so that the
    // reads counted below come from the checks alone.
    platform::fake().set_temp_dir(temp / "tmp");
    auto first = check(true);
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_TRUE(first->names.empty());
    EXPECT_EQ(platform::fake().calls(platform::Operation::read, watched), 0u);
    auto later = check(false);
    ASSERT_TRUE(later) << error_of(later);
    // Without the first-check flag the file is read although its record still holds, so an
    // explicit check does not depend on the saved records.
    EXPECT_GT(platform::fake().calls(platform::Operation::read, watched), 0u);
}

TEST_F(UpdateClientTest, WorkInTheTestPatchFolderIsProtected)
{
    platform::fake().set_env("USERPROFILE", (temp / "profile").string());
    // The fixture's helpers read root when they are called, so it has to be replaced before
    // anything is placed.
    root = temp / "profile/Desktop/Kestrova Project/patch/path-2";
    std::vector<Blob> files = sample_files();
    publish(2, files);
    place_client();

    // A check of the folder itself is allowed and saves nothing into it; work there is refused.
    auto clean = check();
    ASSERT_TRUE(clean) << error_of(clean);
    // Even the cache of verified files is left unsaved here, since it would need the working
    // folder.
    EXPECT_FALSE(exists(working()));
    write_file(file(files[0]), "damaged");
    // The refusal comes from the check itself as soon as it finds work, so no plan is made that a
    // download could act on.
    EXPECT_EQ(error_of(check()), keys::protected_);
}

} // namespace
} // namespace kd::transaction
