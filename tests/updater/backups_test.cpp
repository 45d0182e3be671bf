/*
 * Exercises backup naming, the completion record and, above all, which copies prune_backups
 * deletes, using real files in a temporary folder. The fixture's make_backup writes a folder whose
 * name carries its age, fills it with copies and usually adds a record of their digests. A test
 * then edits, links or removes something, runs prune_backups and looks at what is left on disk.
 * Backup ages come from folder names and the fixture's clock, not from file times. Tests that loop
 * over cases and prune in each pass recreate the working folder first, because leftover backups
 * would count among the newest ones.
 */
#include "updater/backups.h"

#include "common/sha256.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/links.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kd::updater {
namespace {

namespace fs = std::filesystem;

// Ages are given in seconds, so 40 * day is 3,456,000; make_backup turns them into nanoseconds.
constexpr std::uint64_t day = 86'400;

TEST(BackupNames, FlattenPathDoublesEverySeparatorAsUnderscores)
{
    // Only the separators change, so a path without one comes back as it is. A copy from any depth
    // can then lie directly in its backup folder.
    EXPECT_EQ(flatten_path("textures/x.utx"), "textures__x.utx");
    EXPECT_EQ(flatten_path("system/GameGuard/a.des"), "system__GameGuard__a.des");
    EXPECT_EQ(flatten_path("plain"), "plain");
}

// A number has one accepted spelling, so a folder name and its number convert both ways without
// ambiguity. The largest accepted value is 2^64 - 1; one more does not fit in 64 bits and gives no
// number instead of wrapping to 0. Signs, spaces, leading zeros, trailing text and another letter
// case are refused too.
TEST(BackupNames, OnlyTheCanonicalDecimalFormNamesABackupFolder)
{
    static const struct {
        const char* name;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"backup-12", 12},
        {"backup-0", 0},
        {"backup-18446744073709551615", 18446744073709551615ull},
        {"backup-18446744073709551616", std::nullopt},
        {"backup-0012", std::nullopt},
        {"backup-+12", std::nullopt},
        {"backup--12", std::nullopt},
        {"backup-", std::nullopt},
        {"backup-12a", std::nullopt},
        {"backup- 12", std::nullopt},
        {"Backup-12", std::nullopt},
        {"backup12", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup_folder_number(c.name), c.number);
    }
    EXPECT_EQ(backup_folder_name(42), "backup-42");
}

// The result bounds what pruning may delete. The two initial entries drop out by layer, while
// system/Core.dll drops out by its path although the catalog lists it. A mod file stays in, so its
// copies can be pruned like those of base and patch files.
TEST(BackupNames, CatalogNamesLeaveOutInitialFilesAndPathsTheGameRuleRefuses)
{
    std::vector<game::Entry> entries = {
        {"textures/a.utx", 1, std::string(64, 'a'), "base"},
        {"maps/b.unr", 1, std::string(64, 'a'), "patch"},
        {"system/Core.dll", 2048, std::string(64, 'a'), "component"},
        {"system/l2.ini", 1, std::string(64, 'a'), "initial"},
        {"system/x.int", 1, std::string(64, 'a'), "initial"},
        {"textures/c.utx", 1, std::string(64, 'a'), "mod"},
    };
    EXPECT_EQ(backup_names_of_catalog(entries),
        (std::set<std::string>{"maps__b.unr", "textures__a.utx", "textures__c.utx"}));
}

// A working folder with backups made at chosen ages, under a clock the test holds.
class PruneTest : public testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir root;
    // Built from root, so it must be declared after root: members are initialised in declaration
    // order.
    fs::path work = root / ".kestrova-update";
    std::uint64_t now = 0;
    // Gives pruning two names it may delete, textures__a.utx and maps__b.unr. The component is
    // listed as well, to show that being in the catalog is not enough for a path under system/.
    std::vector<game::Entry> catalog = {
        {"textures/a.utx", 1, std::string(64, 'a'), "base"},
        {"maps/b.unr", 1, std::string(64, 'a'), "patch"},
        {"system/Core.dll", 2048, std::string(64, 'a'), "component"},
    };

    void SetUp() override
    {
        fs::create_directories(work);
        // Whole seconds since the epoch, read once per test. make_backup subtracts ages from it,
        // so an age must not exceed it or the unsigned subtraction wraps.
        now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count());
    }

    // A backup made age_seconds ago holding copies named as given, each with its recorded digest.
    fs::path make_backup(std::uint64_t age_seconds, const std::vector<std::string>& copies, bool record = true,
        std::uint64_t extra_ns = 7)
    {
        // The name holds a time in nanoseconds. An age of one day with the default extra gives
        // (now - 86400) * 1000000000 + 7. Two backups of the same age need different extra_ns
        // values, or they would share one folder.
        fs::path folder = work / backup_folder_name((now - age_seconds) * 1'000'000'000 + extra_ns);
        fs::create_directories(folder);
        CompletedMap map;
        for (const std::string& name : copies) {
            test::write_file(folder / name, "copy of " + name);
            // The digest is taken from the same text that was just written, so a copy matches its
            // record until a test changes one of them.
            map[name] = sha256_hex("copy of " + name);
        }
        // Without a record the folder looks like one an apply stopped in. Passing no copies also
        // leaves it without a record, whatever this flag says, because save_completed_marker
        // writes nothing for an empty map.
        if (record)
            save_completed_marker(folder, map);
        return folder;
    }
};

// At 40, 30 and 20 days the three are past the age limit, yet only the first goes: the two newest
// recorded backups are kept however old they are.
TEST_F(PruneTest, ThreeOldCleanBackupsLoseOnlyTheOldest)
{
    fs::path oldest = make_backup(40 * day, {"textures__a.utx", "maps__b.unr"});
    fs::path middle = make_backup(30 * day, {"textures__a.utx"});
    fs::path newest = make_backup(20 * day, {"maps__b.unr"});
    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(middle / "textures__a.utx"));
    EXPECT_TRUE(fs::exists(newest / "completed-v1.json"));
}

// The two younger backups take the two protected places, so age alone decides about the third. The
// limit is inclusive: a backup goes when its age reaches backup_keep_seconds, and one second less
// keeps it.
TEST_F(PruneTest, TheAgeRuleKeepsBackupsYoungerThanFourteenDays)
{
    static const struct {
        const char* name;
        std::uint64_t age;
        bool pruned;
    } cases[] = {
        {"13 days", 13 * day, false},
        {"one second short of 14 days", backup_keep_seconds - 1, false},
        {"exactly 14 days", backup_keep_seconds, true},
        {"15 days", 15 * day, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        // The nanosecond part must not make a backup of exactly 14 days look younger.
        fs::path third = make_backup(c.age, {"textures__a.utx"}, true, 0);
        make_backup(2 * day, {"textures__a.utx"});
        make_backup(1 * day, {"textures__a.utx"});
        prune_backups(work, catalog);
        EXPECT_EQ(!fs::exists(third), c.pruned);
    }
}

// Each copy is compared with its recorded digest before it is deleted. One mismatch does not
// protect the other copies, but the edited file stays, and the record stays with it so that the
// folder still counts as a completed backup on later runs.
TEST_F(PruneTest, AnEditedCopyKeepsItsRecordAndFolderWhileMatchingCopiesGo)
{
    fs::path old = make_backup(40 * day, {"textures__a.utx", "maps__b.unr"});
    make_backup(20 * day, {"textures__a.utx"});
    make_backup(10 * day, {"textures__a.utx"});
    test::write_file(old / "maps__b.unr", "edited after the apply");
    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(old / "textures__a.utx"));
    EXPECT_EQ(test::read_file(old / "maps__b.unr"), "edited after the apply");
    EXPECT_TRUE(fs::exists(old / "completed-v1.json"));
}

// A missing copy is no mismatch. If it were, a folder whose pruning had been cut short after some
// deletions could never be finished.
TEST_F(PruneTest, ACopyThatNoLongerExistsCountsAsDone)
{
    fs::path old = make_backup(40 * day, {"textures__a.utx", "maps__b.unr"});
    make_backup(20 * day, {"textures__a.utx"});
    make_backup(10 * day, {"textures__a.utx"});
    fs::remove(old / "maps__b.unr");
    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(old));
}

// Each old backup here is past both limits, with two newer recorded ones at 20 and 10 days, so
// only its names or its record can save it. A name outside the catalog set or a record that cannot
// be used leaves both the copy and the record in place.
TEST_F(PruneTest, BackupsTheRulesDoNotOwnAreKept)
{
    static const struct {
        const char* name;
        std::vector<std::string> copies;
        std::optional<std::string> record_text; // replaces the written record
    } cases[] = {
        {"a copy of a component file", {"system__Core.dll"}, std::nullopt},
        {"a copy of a file the catalog no longer lists", {"textures__gone.utx"}, std::nullopt},
        {"an empty record", {"textures__a.utx"}, "{}"},
        {"a record that is not an object of texts", {"textures__a.utx"}, R"({"textures__a.utx":1})"},
        {"a malformed record", {"textures__a.utx"}, R"({"textures__a.utx":)"},
        {"a record past the limit", {"textures__a.utx"},
            R"({"textures__a.utx":")" + std::string(completed_record_limit, 'a') + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path old = make_backup(40 * day, c.copies);
        // make_backup has already written a valid record, so the text has to be replaced
        // afterwards.
        if (c.record_text)
            test::write_file(old / "completed-v1.json", *c.record_text);
        make_backup(20 * day, {"textures__a.utx"});
        make_backup(10 * day, {"textures__a.utx"});
        prune_backups(work, catalog);
        EXPECT_TRUE(fs::exists(old / c.copies.front()));
        EXPECT_TRUE(fs::exists(old / "completed-v1.json"));
    }
}

TEST_F(PruneTest, ARecordOfExactlyTheLimitIsReadAndOneByteMoreKeepsTheBackup)
{
    static const struct {
        const char* name;
        std::size_t length;
        bool pruned;
    } cases[] = {
        {"exactly the limit", completed_record_limit, true},
        {"one byte more", completed_record_limit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path old = make_backup(40 * day, {"textures__a.utx"});
        // The same record, padded with white space that JSON allows after the object.
        std::string text = test::read_file(old / "completed-v1.json");
        // The compact record of one copy is 86 bytes: 20 up to the digest, 64 for the digest and 2
        // to close. The padding changes only the length, so the digest still matches and size
        // alone decides the outcome.
        text.resize(c.length, ' ');
        test::write_file(old / "completed-v1.json", text);
        make_backup(20 * day, {"textures__a.utx"});
        make_backup(10 * day, {"textures__a.utx"});
        prune_backups(work, catalog);
        EXPECT_EQ(!fs::exists(old), c.pruned);
    }
}

// The bytes behind the link match the recorded digest, so the digest check alone would let the
// deletion go ahead. The link itself has to be noticed, both for the backup folder and for a
// single copy inside it.
TEST_F(PruneTest, PruningNeverFollowsALink)
{
    KD_SKIP_WITHOUT_LINKS();
    static const struct {
        const char* name;
        bool link_folder; // else the copy is the link
    } cases[] = {
        {"a backup folder that is a link", true},
        {"a copy that is a link", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        // Elsewhere on the disk: what a planted link points at, with the very digest the record names.
        fs::path elsewhere = root / ("elsewhere-" + std::to_string(c.link_folder));
        fs::remove_all(elsewhere);
        fs::path old = make_backup(40 * day, {"textures__a.utx"});
        make_backup(20 * day, {"textures__a.utx"});
        make_backup(10 * day, {"textures__a.utx"});
        if (c.link_folder) {
            fs::rename(old, elsewhere);
            fs::create_directory_symlink(elsewhere, old);
        } else {
            fs::create_directories(elsewhere);
            fs::rename(old / "textures__a.utx", elsewhere / "textures__a.utx");
            fs::create_symlink(elsewhere / "textures__a.utx", old / "textures__a.utx");
        }
        prune_backups(work, catalog);
        EXPECT_EQ(test::read_file(elsewhere / "textures__a.utx"), "copy of textures__a.utx");
        // symlink_status looks at the link itself, where a plain exists would report on its
        // target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(old)));
        EXPECT_TRUE(fs::exists(old / "completed-v1.json"));
    }
}

TEST_F(PruneTest, ItemsThatAreNotCompletedBackupsAreIgnoredAndDoNotCountAmongTheNewest)
{
    // Two recorded backups are newer than this one and it is past the age limit, so it goes
    // whatever else lies in the folder.
    fs::path oldest = make_backup(40 * day, {"textures__a.utx"});
    make_backup(30 * day, {"textures__a.utx"});
    make_backup(20 * day, {"textures__a.utx"});
    // Newer than all of them, but none is a completed backup folder.
    std::uint64_t recent = (now - day) * 1'000'000'000;
    // The leading zero here and the plus sign below make names that are not canonical, so a record
    // inside does not turn these folders into backups.
    fs::create_directories(work / ("backup-0" + std::to_string(recent)));
    test::write_file(work / ("backup-0" + std::to_string(recent)) / "completed-v1.json", "{}");
    fs::create_directories(work / ("backup-+" + std::to_string(recent)));
    test::write_file(work / ("backup-+" + std::to_string(recent)) / "completed-v1.json", "{}");
    test::write_file(work / backup_folder_name(recent + 1), "a file named like a backup");
    // Its number is recent + 7, so it does not collide with the plain file at recent + 1. It is
    // only a day old and no newer folder holds its copy, so the copy has to stay.
    fs::path unrecorded = make_backup(day, {"textures__a.utx"}, false);

    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(unrecorded / "textures__a.utx"));
    EXPECT_TRUE(fs::exists(work / backup_folder_name(recent + 1)));
    EXPECT_TRUE(fs::exists(work / ("backup-0" + std::to_string(recent)) / "completed-v1.json"));
}

// A folder an apply stopped in (no completion record) keeps what may be the one copy of an earlier file
// for as long as a recorded backup would be kept, and loses what nothing needs.
TEST_F(PruneTest, AFolderWithoutARecordKeepsOnlyCopiesThatMayBeTheLastOfAnEarlierFile)
{
    using Copies = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> recorded_ages; // recorded backups, each holding "copy of textures__a.utx"
        std::vector<std::pair<std::uint64_t, Copies>> newer_unrecorded;
        std::uint64_t age;
        Copies copies;
        // Must be in ascending order, because it is compared with a sorted listing.
        std::vector<std::string> kept; // of copies; empty: the folder is gone
    };
    const std::string same = "copy of textures__a.utx";
    const Case cases[] = {
        {"empty", {}, {}, day, {}, {}},
        {"only an unfinished copy", {}, {}, day, {{"textures__a.utx.tmp", "cut"}}, {}},
        {"the only copy of a file, with no completed backup since", {}, {}, 30 * day, {{"textures__a.utx", "old"}},
            {"textures__a.utx"}},
        {"a copy a newer recorded backup holds byte for byte", {2 * day}, {}, 3 * day,
            {{"textures__a.utx", same}, {"maps__b.unr", "old b"}}, {"maps__b.unr"}},
        {"a copy a newer folder without a record holds byte for byte", {}, {{day, {{"maps__b.unr", "b"}}}}, 3 * day,
            {{"maps__b.unr", "b"}}, {}},
        {"a copy that differs from the newer one", {2 * day}, {}, 3 * day, {{"textures__a.utx", "older"}},
            {"textures__a.utx"}},
        {"an older copy does not make a newer one go", {40 * day}, {}, 3 * day, {{"textures__a.utx", same}},
            {"textures__a.utx"}},
        {"as old as a recorded backup that goes", {2 * day, day}, {}, 20 * day,
            {{"textures__a.utx", "older"}, {"maps__b.unr", "old b"}}, {}},
        {"old, but beyond only one recorded backup", {day}, {}, 20 * day, {{"textures__a.utx", "older"}},
            {"textures__a.utx"}},
        {"beyond two recorded backups, but 13 days old", {2 * day, day}, {}, 13 * day,
            {{"textures__a.utx", "older"}}, {"textures__a.utx"}},
        {"old, holding a copy of a component", {2 * day, day}, {}, 20 * day,
            {{"textures__a.utx", "older"}, {"system__Core.dll", "component"}}, {"system__Core.dll", "textures__a.utx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        for (std::uint64_t age : c.recorded_ages)
            make_backup(age, {"textures__a.utx"});
        std::vector<std::pair<fs::path, Copies>> newer;
        for (const auto& [age, copies] : c.newer_unrecorded) {
            newer.emplace_back(make_backup(age, {}, false), copies);
            for (const auto& [name, bytes] : copies)
                test::write_file(newer.back().first / name, bytes);
        }
        // The extra 3 gives this folder a different number from a recorded backup of the same age,
        // which would use 7.
        fs::path folder = make_backup(c.age, {}, false, 3);
        for (const auto& [name, bytes] : c.copies)
            test::write_file(folder / name, bytes);

        prune_backups(work, catalog);
        if (c.kept.empty()) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            std::vector<std::string> left;
            // Lists whatever is in the folder, so an unexpected leftover fails the comparison as
            // surely as a missing copy.
            for (const auto& item : fs::directory_iterator(folder))
                left.push_back(item.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, c.kept);
            for (const std::string& name : left)
                EXPECT_EQ(test::read_file(folder / name), c.copies.at(name));
        }
        // Newer folders without a record keep their copies.
        for (const auto& [path, copies] : newer)
            for (const auto& [name, bytes] : copies)
                EXPECT_EQ(test::read_file(path / name), bytes);
    }
}

// A file the record does not name is left alone and does not hold back the recorded copies. The
// record goes once they are gone, and only the folder remains because it is not empty.
TEST_F(PruneTest, AFolderThatStillHoldsSomethingElseStaysAfterItsCopiesGo)
{
    fs::path old = make_backup(40 * day, {"textures__a.utx"});
    make_backup(20 * day, {"textures__a.utx"});
    make_backup(10 * day, {"textures__a.utx"});
    test::write_file(old / "note.txt", "left by hand");
    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(old / "textures__a.utx"));
    EXPECT_FALSE(fs::exists(old / "completed-v1.json"));
    EXPECT_TRUE(fs::exists(old / "note.txt"));
}

// Pruning works from newer to older backups, so the one at 40 days is tried before the one at 50.
TEST_F(PruneTest, ACopyThatCannotBeDeletedEndsPruningForThisRun)
{
    fs::path oldest = make_backup(50 * day, {"textures__a.utx"});
    fs::path older = make_backup(40 * day, {"textures__a.utx", "maps__b.unr"});
    make_backup(20 * day, {"textures__a.utx"});
    make_backup(10 * day, {"textures__a.utx"});
    // Injected after the backups are made, and aimed at a name that only the 40-day backup holds.
    // The failure is used up by the first run.
    platform::fake().inject({.operation = platform::Operation::remove_file, .path_contains = "maps__b.unr"});
    prune_backups(work, catalog);
    // Copies go in ascending name order: maps__b.unr fails first, so nothing of the older backup goes,
    // and the oldest is not reached.
    EXPECT_TRUE(fs::exists(older / "maps__b.unr"));
    EXPECT_TRUE(fs::exists(older / "textures__a.utx"));
    EXPECT_TRUE(fs::exists(oldest / "textures__a.utx"));

    // The failed run left whole backups with their records, so a plain second run can finish the
    // work.
    prune_backups(work, catalog);
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(oldest));
}

TEST_F(PruneTest, CompletionRecordIsCompactSortedAndNeverWrittenEmpty)
{
    fs::path folder = work / "backup-1";
    fs::create_directories(folder);
    // An empty record would describe no copies, so no file is made at all.
    save_completed_marker(folder, {});
    EXPECT_FALSE(fs::exists(folder / "completed-v1.json"));
    // The entries are given in the wrong order on purpose; the written text is sorted by name and
    // has no spaces. The digests are stored as given, whatever their length.
    save_completed_marker(folder, {{"textures__b.utx", "bb"}, {"maps__a.unr", "aa"}});
    EXPECT_EQ(test::read_file(folder / "completed-v1.json"), R"({"maps__a.unr":"aa","textures__b.utx":"bb"})");
}

} // namespace
} // namespace kd::updater
