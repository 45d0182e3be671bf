/*
 * Tests the cache that lets an unchanged file pass as verified without being hashed again. Records
 * are keyed by relative path and hold a digest, a size and two file times. verified_record_for
 * takes a record from a file, mark_file_verified stores one after hashing, and is_file_verified
 * later compares it with the file and its catalog entry. The other tests save and load the cache
 * as JSON, where damaged or oversized text counts as no cache. The fixture gives each test its own
 * temporary folder.
 */
#include "updater/verified_cache.h"

#include "common/sha256.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kd::updater {
namespace {

namespace fs = std::filesystem;

// Size and digest both come from content, so the entry matches a file written with the same text.
game::Entry entry_for(std::string path, std::string_view content, std::string layer = "base")
{
    return {std::move(path), content.size(), sha256_hex(content), std::move(layer)};
}

// Moves only the time and leaves content and size alone, so a test can show that the time by
// itself matters.
void shift_write_time(const fs::path& file, std::chrono::seconds by)
{
    fs::last_write_time(file, fs::last_write_time(file) + by);
}

class VerifiedCacheTest : public testing::Test {
protected:
    test::TempDir root;
    fs::path work = root / ".kestrova-update";

    void SetUp() override { fs::create_directories(work); }

    fs::path put(const std::string& relative, std::string_view content)
    {
        fs::path file = root / relative;
        test::write_file(file, content);
        return file;
    }
};

// The keys are inserted in reverse to show that the output is sorted. The value 2^64 - 1 must come
// back exactly; a reader going through double would round it to 2^64.
TEST_F(VerifiedCacheTest, SavedCacheLoadsBackAndIsCompactWithSortedKeys)
{
    VerifiedCache cache;
    cache["textures/b.utx"] = {"bb", 2, 20, 200};
    cache["maps/a.unr"] = {"aa", 1, 18446744073709551615ull, 100};
    save_verified_cache(work, cache);

    EXPECT_EQ(test::read_file(work / "verified-v1.json"),
        R"({"maps/a.unr":["aa",1,18446744073709551615,100],"textures/b.utx":["bb",2,20,200]})");
    EXPECT_EQ(load_verified_cache(work), cache);
    EXPECT_FALSE(fs::exists(work / "verified-v1.tmp"));
}

// Loading is all or nothing: one bad record, a repeated key or text after the object discards the
// good records too. The result is an empty cache, not an error.
TEST_F(VerifiedCacheTest, ATextThatIsNotExactlyACacheLoadsEmpty)
{
    static const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"not an object", R"([["aa",1,2,3]])"},
        {"three values", R"({"maps/a.unr":["aa",1,2]})"},
        {"five values", R"({"maps/a.unr":["aa",1,2,3,4]})"},
        {"digest not a string", R"({"maps/a.unr":[1,1,2,3]})"},
        {"negative size", R"({"maps/a.unr":["aa",-1,2,3]})"},
        {"fractional time", R"({"maps/a.unr":["aa",1,2.5,3]})"},
        {"time beyond 64 bits", R"({"maps/a.unr":["aa",1,2,18446744073709551616]})"},
        {"one good record and one bad", R"({"maps/a.unr":["aa",1,2,3],"maps/b.unr":"x"})"},
        {"key given twice", R"({"maps/a.unr":["aa",1,2,3],"maps/a.unr":["aa",1,2,3]})"},
        {"text after the object", R"({"maps/a.unr":["aa",1,2,3]} x)"},
        {"truncated", R"({"maps/a.unr":["aa",1,2,)"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(work / "verified-v1.json", c.text);
        EXPECT_TRUE(load_verified_cache(work).empty());
    }
}

TEST_F(VerifiedCacheTest, AFileUpToTheLimitLoadsAndOneByteMoreDoesNot)
{
    // One record whose key pads the text to the wanted length.
    auto text_of_length = [](std::size_t length) {
        // The frame is 17 bytes with an empty key, so a key of length - 17 characters gives the
        // wanted total. A length below 17 would wrap.
        const std::string frame = R"({"":["aa",1,2,3]})";
        return R"({")" + std::string(length - frame.size(), 'k') + R"(":["aa",1,2,3]})";
    };
    test::write_file(work / "verified-v1.json", text_of_length(verified_cache_limit));
    EXPECT_EQ(load_verified_cache(work).size(), 1u);
    test::write_file(work / "verified-v1.json", text_of_length(verified_cache_limit + 1));
    EXPECT_TRUE(load_verified_cache(work).empty());
    // A folder that does not exist also counts as no cache.
    EXPECT_TRUE(load_verified_cache(root / "absent").empty());
}

TEST_F(VerifiedCacheTest, ACacheBeyondTheLimitIsNotWrittenAndTheOldFileStays)
{
    VerifiedCache small{{"maps/a.unr", {"aa", 1, 2, 3}}};
    save_verified_cache(work, small);
    const std::string old_text = test::read_file(work / "verified-v1.json");

    VerifiedCache large;
    // The key alone fills the limit, so the 17 bytes around it push the text over.
    large[std::string(verified_cache_limit, 'k')] = {"aa", 1, 2, 3};
    ASSERT_GT(serialize_verified_cache(large).size(), verified_cache_limit);
    save_verified_cache(work, large);
    EXPECT_EQ(test::read_file(work / "verified-v1.json"), old_text);
}

TEST_F(VerifiedCacheTest, ACacheOfExactlyTheLimitIsWrittenAndOneByteMoreIsNot)
{
    // One record whose key pads the text to the wanted length.
    auto cache_of_length = [](std::size_t length) {
        // Same arithmetic as in the loading test: 17 bytes of frame, the rest key. The assertion
        // on the serialized size below confirms it.
        const std::size_t frame = std::string_view(R"({"":["aa",1,2,3]})").size();
        return VerifiedCache{{std::string(length - frame, 'k'), {"aa", 1, 2, 3}}};
    };
    const std::string old_text = R"({"maps/a.unr":["aa",1,2,3]})";
    static const struct {
        const char* name;
        std::size_t length;
        bool written;
    } cases[] = {
        {"exactly the limit", verified_cache_limit, true},
        {"one byte more", verified_cache_limit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(work / "verified-v1.json", old_text);
        VerifiedCache cache = cache_of_length(c.length);
        ASSERT_EQ(serialize_verified_cache(cache).size(), c.length);
        save_verified_cache(work, cache);
        // The old text is 27 bytes, so the size tells whether the file was replaced.
        EXPECT_EQ(test::read_file(work / "verified-v1.json").size(), c.written ? c.length : old_text.size());
    }
}

TEST_F(VerifiedCacheTest, AWriteThatFailsLeavesTheOldCacheAndNoTemporary)
{
    VerifiedCache old_cache{{"maps/a.unr", {"aa", 1, 2, 3}}};
    save_verified_cache(work, old_cache);
    // Injected after the first save, which would otherwise use up the failure. The second save
    // gets as far as replacing the old file, so it has a temporary to clean up.
    platform::fake().inject({.operation = platform::Operation::rename_replace, .path_contains = "verified-v1"});
    save_verified_cache(work, {{"maps/b.unr", {"bb", 1, 2, 3}}});
    EXPECT_EQ(load_verified_cache(work), old_cache);
    EXPECT_FALSE(fs::exists(work / "verified-v1.tmp"));
}

// Each row differs from an accepted case in one respect. Files under system/ and those of the
// initial and mod layers are refused even with a matching record, so they have to be hashed each
// time.
TEST_F(VerifiedCacheTest, OnlyAnUnchangedFileUnderTheSameDigestIsTakenAsVerified)
{
    static const struct {
        const char* name;
        std::string path;
        std::string layer;
        bool other_digest_in_record; // a new release changed the entry
        bool touch;                  // last-write time moved after recording
        bool rewrite_other_size;
        bool remove;
        bool expected;
    } cases[] = {
        {"unchanged", "textures/a.utx", "base", false, false, false, false, true},
        {"unchanged patch file", "maps/a.unr", "patch", false, false, false, false, true},
        {"entry digest changed", "textures/a.utx", "base", true, false, false, false, false},
        {"write time changed", "textures/a.utx", "base", false, true, false, false, false},
        {"size changed", "textures/a.utx", "base", false, false, true, false, false},
        {"file gone", "textures/a.utx", "base", false, false, false, true, false},
        {"under system/", "system/a.u", "base", false, false, false, false, false},
        {"initial layer", "textures/a.utx", "initial", false, false, false, false, false},
        {"mod layer", "textures/a.utx", "mod", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = put(c.path, "content");
        game::Entry entry = entry_for(c.path, "content", c.layer);
        // Taken before anything is changed, and it succeeds for every row, also for the layers
        // that are refused later. The refusal therefore comes from is_file_verified.
        auto record = verified_record_for(file, entry);
        ASSERT_TRUE(record);
        VerifiedCache cache{{c.path, *record}};
        if (c.other_digest_in_record)
            cache[c.path].sha256 = sha256_hex("older content");
        if (c.touch)
            shift_write_time(file, std::chrono::seconds(5));
        if (c.rewrite_other_size)
            test::write_file(file, "longer content");
        if (c.remove)
            fs::remove(file);
        EXPECT_EQ(is_file_verified(cache, file, entry), c.expected);
        // Clears the file for the next case; removing one that is already gone is not an error.
        fs::remove(file);
    }
}

TEST_F(VerifiedCacheTest, AFileWithoutARecordIsNotVerified)
{
    fs::path file = put("textures/a.utx", "content");
    // Digest and size fit the file, but the record is under another path. Lookup goes by path, not
    // by content.
    VerifiedCache cache{{"textures/other.utx", {sha256_hex("content"), 7, 0, 0}}};
    EXPECT_FALSE(is_file_verified(cache, file, entry_for("textures/a.utx", "content")));
}

TEST_F(VerifiedCacheTest, RecordTakesTheEntryDigestAndTheFileSizeAndTimes)
{
    fs::path file = put("textures/a.utx", "content");
    game::Entry entry = entry_for("textures/a.utx", "content");
    auto record = verified_record_for(file, entry);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sha256, entry.sha256);
    EXPECT_EQ(record->size, 7u);
    EXPECT_NE(record->write_time, 0u);
    EXPECT_NE(record->creation_time, 0u);

    // A file whose size differs from the entry's gets no record, here 7 bytes against 8, and
    // neither does a missing file.
    entry.size = 8;
    EXPECT_FALSE(verified_record_for(file, entry));
    EXPECT_FALSE(verified_record_for(root / "textures/absent.utx", entry));
}

// The caller takes a record before hashing and hands it to mark_file_verified afterwards, which
// stores a record only if the file still matches it. Otherwise a digest could be tied to bytes
// that were not the ones hashed. A file under system/ is recorded here although is_file_verified
// will not accept it.
TEST_F(VerifiedCacheTest, MarkingRecordsOnlyAFileThatDidNotChangeWhileItWasHashed)
{
    static const struct {
        const char* name;
        std::string path;
        std::string layer;
        bool changed_meanwhile;
        bool recorded;
    } cases[] = {
        {"unchanged", "textures/a.utx", "base", false, true},
        {"touched while hashed", "textures/a.utx", "base", true, false},
        {"under system/ is recorded", "system/a.u", "base", false, true},
        {"initial layer", "system/a.u", "initial", false, false},
        {"mod layer", "textures/a.utx", "mod", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = put(c.path, "content");
        game::Entry entry = entry_for(c.path, "content", c.layer);
        // Starts with an outdated record to show that a refused marking leaves the existing one
        // untouched.
        VerifiedCache cache{{c.path, {"stale", 1, 1, 1}}};
        auto before = verified_record_for(file, entry);
        if (c.changed_meanwhile)
            shift_write_time(file, std::chrono::seconds(-5));
        mark_file_verified(cache, file, entry, before);
        if (c.recorded) {
            EXPECT_EQ(cache.at(c.path), *verified_record_for(file, entry));
        } else {
            EXPECT_EQ(cache.at(c.path).sha256, "stale");
        }
        fs::remove(file);
    }
}

TEST_F(VerifiedCacheTest, MarkingWithoutARecordFromBeforeRecordsNothing)
{
    fs::path file = put("textures/a.utx", "content");
    VerifiedCache cache;
    // The file matches its entry, but without a record from before the hashing nothing shows that
    // it stayed the same meanwhile.
    mark_file_verified(cache, file, entry_for("textures/a.utx", "content"), std::nullopt);
    EXPECT_TRUE(cache.empty());
}

} // namespace
} // namespace kd::updater
