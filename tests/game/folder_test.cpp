/*
 * Checks which folders are accepted as a game root and how files below them are probed, opened,
 * written and compared. The tests work on real files, links and fifos in a temporary directory,
 * while the fake platform supplies the environment and makes chosen operations fail. Results carry
 * a text key that is empty on success; mostly unsafePath marks something of the wrong kind or
 * form, and disk an operation that failed. An injected fault hits one matching call and is then
 * spent, so a repeated call shows the normal result again.
 */
#include "game/folder.h"

#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "common/unicode_case.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd::game {
namespace {

using namespace std::string_view_literals;

using platform::fake;
using platform::Fault;
using platform::Operation;
using test::read_file;
using test::real;
using test::TempDir;
using test::write_file;

// A failed ASSERT returns only from this helper, not from the test that called it. Opening a fifo
// for reading normally blocks until a writer comes, so code that opens one carelessly would hang
// here.
void make_fifo(const Path& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// The rule set is an argument and only the text is judged, so the Windows rules can be tested on a
// system that has no drives.
TEST(RootText, WindowsRules)
{
    // The row with a NUL needs its sv suffix: a plain literal would end at the NUL when it becomes
    // a string_view, leaving C:\Games\L2, which is allowed.
    struct Case {
        std::string_view text;
        bool allowed;
    } cases[] = {
        {R"(C:\)", false},             // the drive root has no parent
        {R"(C:\\\)", false},           // nor with more separators
        {R"(C:\Games\L2)", true},
        {R"(c:/games/l2/)", true},
        {R"(C:Games)", false},         // no root separator
        {R"(\\server\share\L2)", false},
        {R"(\\?\C:\Games)", false},
        {R"(\\.\C:\Games)", false},
        {R"(1:\Games)", false},
        {R"(Games\L2)", false},
        {R"(C:\Games\L2.)", false},    // trailing dot
        {R"(C:\Games \L2)", false},    // a piece ending in a space
        {R"(C:\Games\..\L2)", false},
        {R"(C:\Games\.\L2)", false},
        {R"(C:\Games\\L2\)", true},    // empty pieces pass
        {R"(C:\Games\a:b)", false},
        {R"(C:\Games\a:)", true},      // a two-byte piece may hold a colon
        {R"(C:\Games\L2:stream)", false},
        {"C:\\Games\\L2\0x"sv, false},   // the system would end the path at the NUL
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(root_text_allowed(c.text, RootRules::windows), c.allowed);
    }
}

TEST(RootText, PosixRules)
{
    // The Windows path is refused here because it does not start with a slash. The colon rule is
    // the same in both sets: "a:" passes as a piece of two bytes, "a:b" does not.
    struct Case {
        std::string_view text;
        bool allowed;
    } cases[] = {
        {"/", false},
        {"///", false},
        {"/games/l2", true},
        {"/games//l2/", true},
        {"games/l2", false},
        {R"(C:\Games\L2)", false},
        {"/games/l2.", false},
        {"/games /l2", false},
        {"/games/../l2", false},
        {"/games/./l2", false},
        {"/games/a:b", false},
        {"/games/a:", true},
        // A backslash is an ordinary character here.
        {R"(/games\l2)", true},
        {"/games/l2\0/x"sv, false},
        {"/games\0"sv, false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(root_text_allowed(c.text, RootRules::posix), c.allowed);
    }
}

// Gives each test a fresh tree with one of every kind of object a path can meet: a folder, a file,
// a fifo and a link to a folder.
class FolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "profile");
        // The protected patch folder is derived from the profile, so the profile is moved into the
        // temporary tree; otherwise the results would depend on the home of whoever runs the
        // tests.
        fake().set_env("USERPROFILE", (dir / "profile").string());
        std::filesystem::create_directory(dir / "games");
        write_file(dir / "file.txt", "x");
        make_fifo(dir / "fifo");
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    }
    void TearDown() override { shell::reset_answers(); }

    // The place test_patch_dir() derives from the profile set above. SetUp does not create it, and
    // a test that wants the protection must.
    Path patch() const { return dir / "profile/Desktop/Kestrova Project/patch/path-2"; }

    TempDir dir;
};

TEST_F(FolderTest, ValidateRootOnRealTrees)
{
    // Expected forms start from what real() gives for the directory; they are lowercased at the
    // comparison, as the directory's own name may hold capitals.
    std::string base = real(dir.path());
    // The last piece of a root may be missing, its parent may not: games/L2 passes, while
    // missing/L2 is a disk error. A file, link or fifo is refused both as the root itself and as
    // the folder above it.
    struct Case {
        const char* name;
        std::string path;
        TextKey key;
        std::string canonical;
    } cases[] = {
        {"new folder", dir / "games/L2", {}, base + "/games/l2"},
        {"existing folder", dir / "games", {}, base + "/games"},
        {"empty pieces", dir.path().string() + "//games//L2//", {}, base + "/games/l2"},
        {"below a file", dir / "file.txt/L2", keys::unsafePath, {}},
        {"a file", dir / "file.txt", keys::unsafePath, {}},
        {"a link", dir / "link", keys::unsafePath, {}},
        {"below a link", dir / "link/L2", keys::unsafePath, {}},
        {"a fifo", dir / "fifo", keys::unsafePath, {}},
        {"below a fifo", dir / "fifo/L2", keys::unsafePath, {}},
        {"missing parent", dir / "missing/L2", keys::disk, {}},
        {"relative", "games/L2", keys::unsafePath, {}},
        {"file-system root", "/", keys::unsafePath, {}},
        {"dot dot", dir.path().string() + "/games/../games", keys::unsafePath, {}},
        {"trailing dot", dir / "games/L2.", keys::unsafePath, {}},
        {"a NUL in the text", dir.path().string() + "/games" + std::string(1, '\0') + "/L2", keys::unsafePath, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Strictness matters only around the patch folder. SetUp makes no Desktop, so both
        // settings must agree on each row.
        for (Strict strict : {Strict::no, Strict::yes}) {
            auto root = validate_root(c.path, strict);
            EXPECT_EQ(root.key(), c.key);
            if (root) {
                EXPECT_EQ(*root, lower_unicode(c.canonical));
            }
        }
    }
}

TEST_F(FolderTest, CanonicalFormIsLowercaseAndValidText)
{
    std::filesystem::create_directory(dir / "Games/");
    // The capital Ä shows that folding covers more than ASCII.
    std::filesystem::create_directory(dir / "Games/ÄBC");
    std::string base = real(dir.path());
    EXPECT_EQ(*canonical_path(dir / "Games/ÄBC"), lower_unicode(base) + "/games/äbc");
    EXPECT_EQ(*canonical_path(dir / "Games/NEW/"), lower_unicode(base) + "/games/new");
    // Bytes that are no UTF-8 become U+FFFD.
    EXPECT_EQ(*canonical_path(dir / "Games/A\xff"), lower_unicode(base) + "/games/a\xef\xbf\xbd");
    // Only the last piece may be new; here its parent is missing too.
    EXPECT_EQ(canonical_path(dir / "Games/missing/new").key(), keys::disk);
    EXPECT_EQ(canonical_path(dir / "link").key(), keys::unsafePath);

    // The injected error carries unsafePath, yet the caller gets disk: the key of the failed
    // platform call is not passed on.
    fake().inject({.operation = Operation::final_path, .error = fail(keys::unsafePath, "x")});
    EXPECT_EQ(canonical_path(dir / "Games").key(), keys::disk);
}

TEST_F(FolderTest, TestPatchFolderIsProtected)
{
    // Creates the patch folder and its parents as well, without which the protection would have
    // nothing to compare with.
    std::filesystem::create_directories(patch() / "inner");
    // The relaxed check lets the patch folder itself pass but nothing inside it and nothing that
    // contains it; the strict one refuses all three. The path-2x row guards against comparing bare
    // text: it starts with the same characters but is a different folder.
    struct Case {
        const char* name;
        Path root;
        TextKey relaxed;
        TextKey strict;
    } cases[] = {
        {"the patch folder", patch(), {}, keys::protected_},
        {"the patch folder, trailing separator", patch().string() + "/", {}, keys::protected_},
        {"inside it", patch() / "inner", keys::protected_, keys::protected_},
        {"new folder inside it", patch() / "new", keys::protected_, keys::protected_},
        {"the Desktop holding it", dir / "profile/Desktop", keys::protected_, keys::protected_},
        {"the profile", dir / "profile", keys::protected_, keys::protected_},
        {"a sibling", dir / "profile/Desktop/Kestrova Project/patch/path-3", {}, {}},
        {"a sibling sharing a prefix", dir / "profile/Desktop/Kestrova Project/patch/path-2x", {}, {}},
        {"elsewhere", dir / "games", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_root(c.root, Strict::no).key(), c.relaxed);
        EXPECT_EQ(validate_root(c.root, Strict::yes).key(), c.strict);
    }
}

TEST_F(FolderTest, ProtectionIsSkippedWithoutAPatchFolderForm)
{
    // The patch folder's parents are missing: its form cannot be had.
    std::filesystem::create_directories(dir / "profile/Desktop");
    // The same Desktop is refused once the patch folder exists below it, as the test above shows.
    EXPECT_TRUE(validate_root(dir / "profile/Desktop", Strict::yes));

    // Without a profile folder there is no Desktop, even one below the current folder.
    std::filesystem::create_directories(dir / "cwd/Desktop/Kestrova Project/patch/path-2");
    auto& f = fake();
    // With USERPROFILE unset and HOME relative, no absolute profile is left.
    f.set_env("USERPROFILE", std::nullopt);
    f.set_env("HOME", "relative/home");
    char previous[PATH_MAX];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // From here a relative Desktop path would lead to the patch folder just created, so treating a
    // missing profile as an empty path would wrongly refuse the root.
    ASSERT_EQ(::chdir((dir / "cwd").c_str()), 0);
    auto root = validate_root(dir / "cwd/Desktop/Kestrova Project/patch/path-2", Strict::yes);
    // The current folder belongs to the whole process, so it is put back before the result is
    // judged.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(root) << root.key();
}

TEST_F(FolderTest, ProfileAndDesktopFolders)
{
    // USERPROFILE wins if it is absolute. Otherwise HOME is tried under the same condition, so an
    // empty or relative value counts as not set. The paths are only put together here and need not
    // exist.
    struct Case {
        const char* name;
        std::optional<std::string> userprofile;
        std::optional<std::string> home;
        std::optional<Path> profile;
    } cases[] = {
        {"USERPROFILE", "/users/a", "/home/b", Path("/users/a")},
        {"relative USERPROFILE", "users/a", "/home/b", Path("/home/b")},
        {"empty USERPROFILE", "", "/home/b", Path("/home/b")},
        {"HOME only", std::nullopt, "/home/b", Path("/home/b")},
        {"nothing absolute", "a", "b", std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().set_env("USERPROFILE", c.userprofile);
        fake().set_env("HOME", c.home);
        EXPECT_EQ(profile_dir(), c.profile);
        if (c.profile) {
            EXPECT_EQ(desktop_dir(), *c.profile / "Desktop");
            EXPECT_EQ(test_patch_dir(), *c.profile / "Desktop/Kestrova Project/patch/path-2");
        } else {
            // Both folders derive from the profile and have no fallback of their own.
            EXPECT_EQ(desktop_dir(), std::nullopt);
            EXPECT_EQ(test_patch_dir(), std::nullopt);
        }
    }
}

TEST_F(FolderTest, ProbeNeverFollowsLinks)
{
    std::filesystem::create_symlink(dir / "file.txt", dir / "file-link");
    // Something of the wrong kind is an error, but something missing is a normal answer, absent,
    // even where a file stands in place of the parent folder. The "link/" row matters because a
    // trailing slash makes the system follow the link before it looks.
    struct Case {
        const char* path;
        Expect expect;
        TextKey key;
        Probe probe;
    } cases[] = {
        {"file.txt", Expect::file, {}, Probe::present},
        {"file.txt", Expect::folder, keys::unsafePath, {}},
        {"games", Expect::folder, {}, Probe::present},
        {"games", Expect::file, keys::unsafePath, {}},
        {"link", Expect::folder, keys::unsafePath, {}},
        {"link/", Expect::folder, keys::unsafePath, {}},
        {"file-link", Expect::file, keys::unsafePath, {}},
        {"fifo", Expect::file, keys::unsafePath, {}},
        {"fifo", Expect::folder, keys::unsafePath, {}},
        {"missing", Expect::file, {}, Probe::absent},
        {"file.txt/below", Expect::file, {}, Probe::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.expect == Expect::file ? " as a file" : " as a folder"));
        auto probed = probe_path(dir / c.path, c.expect);
        EXPECT_EQ(probed.key(), c.key);
        // The probe column has a meaning only on success; in the error rows it is just the
        // default.
        if (probed) {
            EXPECT_EQ(*probed, c.probe);
        }
    }
    // A probe that fails must come out as an error, not as absent, or a caller would take an
    // unreadable file for a missing one.
    fake().inject({.operation = Operation::probe, .path_contains = "file.txt"});
    EXPECT_EQ(probe_path(dir / "file.txt", Expect::file).key(), keys::disk);
}

TEST_F(FolderTest, OpenDirHandle)
{
    // There are two layers: the call succeeds, and the handle inside is empty because the folder
    // is missing. With Create::no that is no error, and nothing is created.
    EXPECT_FALSE(*open_dir_handle(dir / "absent", Create::no));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

    auto made = open_dir_handle(dir / "made", Create::yes);
    // The outer result is tested before the inner value, which may be read only on success.
    ASSERT_TRUE(made && *made);
    EXPECT_TRUE((*made)->handle.valid());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));

    EXPECT_TRUE(*open_dir_handle(dir / "games", Create::no));
    // Create::yes neither follows nor replaces what already has the name.
    EXPECT_EQ(open_dir_handle(dir / "link", Create::yes).key(), keys::unsafePath);
    EXPECT_EQ(open_dir_handle(dir / "file.txt", Create::no).key(), keys::unsafePath);
    // Only the last folder is created, never its parents.
    EXPECT_EQ(open_dir_handle(dir / "missing/child", Create::yes).key(), keys::disk);

    fake().inject({.operation = Operation::open_dir, .path_contains = "games"});
    EXPECT_EQ(open_dir_handle(dir / "games", Create::no).key(), keys::disk);
    // Opening needs the info call as well, so its failure fails the whole call even though the
    // folder is there.
    fake().inject({.operation = Operation::info, .path_contains = "made"});
    EXPECT_EQ(open_dir_handle(dir / "made", Create::no).key(), keys::disk);
}

TEST_F(FolderTest, OpenFileReadAndCreateFileWrite)
{
    std::filesystem::create_symlink(dir / "file.txt", dir / "file-link");
    struct Case {
        const char* path;
        TextKey key;
    } cases[] = {
        {"file.txt", {}},
        {"missing", keys::disk},
        {"games", keys::unsafePath},
        {"file-link", keys::unsafePath},
        {"fifo", keys::unsafePath}, // and the open does not block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_file_read(dir / c.path).key(), c.key);
    }

    // Creation insists on a new name. An existing file and a link both count as a failed create,
    // so the key is disk here, while opening the same link for reading gives unsafePath.
    EXPECT_EQ(create_file_write(dir / "file.txt").key(), keys::disk);
    EXPECT_EQ(create_file_write(dir / "file-link").key(), keys::disk);
    // The link points to this file too, so the unchanged text shows that neither call emptied it.
    EXPECT_EQ(read_file(dir / "file.txt"), "x");
    auto created = create_file_write(dir / "new.bin");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->write("abc"));
    // Closed before the file is read back, so the check sees what a finished write leaves.
    created->close();
    EXPECT_EQ(read_file(dir / "new.bin"), "abc");

    fake().inject({.operation = Operation::create_new, .error = fail(keys::unsafePath, "x")});
    EXPECT_EQ(create_file_write(dir / "other.bin").key(), keys::disk);
}

TEST_F(FolderTest, WriteFileAtomicSucceedsAndLeavesNoTemporary)
{
    // The temporary sits beside the target with the extension replaced by .tmp, or with .tmp added
    // if there is none: mods.json gives mods.tmp, installed gives installed.tmp.
    struct Case {
        const char* target;
        const char* temporary;
    } cases[] = {
        {"mods.json", "mods.tmp"},
        {"installed", "installed.tmp"},
        {"verified-v1.json", "verified-v1.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        write_file(dir / c.target, "old");
        write_file(dir / c.temporary, "stale from an earlier failed write");
        // The fault proves which temporary name is used: the first create of it fails.
        fake().inject({.operation = Operation::create_new, .path_contains = c.temporary});
        EXPECT_EQ(write_file_atomic(dir / c.target, "new text").key(), keys::disk);
        // The target keeps its old text when the temporary cannot be created, and no temporary is
        // left, not even the stale one.
        EXPECT_EQ(read_file(dir / c.target), "old");
        EXPECT_FALSE(std::filesystem::exists(dir / c.temporary));

        // The temporary is created as a new file, which a leftover would block; the write must
        // therefore clear it first, or one crash would stop all later writes.
        write_file(dir / c.temporary, "stale");
        EXPECT_TRUE(write_file_atomic(dir / c.target, "new text"));
        EXPECT_EQ(read_file(dir / c.target), "new text");
        EXPECT_FALSE(std::filesystem::exists(dir / c.temporary));
    }
    // Neither an existing target nor any text is required.
    EXPECT_TRUE(write_file_atomic(dir / "fresh.json", ""));
    EXPECT_EQ(read_file(dir / "fresh.json"), "");
}

TEST_F(FolderTest, WriteFileAtomicRefusesAndKeepsTheTarget)
{
    // Both links below point here, so a write that followed either of them would change this text.
    write_file(dir / "elsewhere.txt", "pointee");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "linked.json");
    std::filesystem::create_directory(dir / "folder.json");
    write_file(dir / "temp-linked.json", "old");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "temp-linked.tmp");
    write_file(dir / "target.json", "old");

    // The first three rows are refused because of what already stands at a name, without any
    // fault. The others break the write, the flush, the rename and the removal of a leftover in
    // turn.
    struct Case {
        const char* name;
        const char* target;
        std::optional<Fault> fault;
        TextKey key;
    } cases[] = {
        {"a link at the target", "linked.json", std::nullopt, keys::unsafePath},
        {"a folder at the target", "folder.json", std::nullopt, keys::unsafePath},
        {"a link at the temporary", "temp-linked.json", std::nullopt, keys::unsafePath},
        {"write fails", "target.json", Fault{.operation = Operation::write, .path_contains = "target.tmp"}, keys::disk},
        {"flush fails", "target.json", Fault{.operation = Operation::flush, .path_contains = "target.tmp"}, keys::disk},
        {"rename fails", "target.json", Fault{.operation = Operation::rename_replace}, keys::disk},
        {"stale temporary cannot go", "target.json",
            Fault{.operation = Operation::remove_file, .path_contains = "target.tmp"}, keys::disk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No fault from an earlier case may reach this one. The profile is set again so that the
        // case does not depend on what the reset keeps.
        fake().reset();
        fake().set_env("USERPROFILE", (dir / "profile").string());
        if (c.fault) {
            fake().inject(*c.fault);
            // The removal can fail only if there is something to remove, so this case alone gets a
            // leftover.
            if (c.fault->operation == Operation::remove_file)
                write_file(dir / "target.tmp", "stale");
        }
        EXPECT_EQ(write_file_atomic(dir / c.target, "new").key(), c.key);
        std::error_code ec;
        // Removes the leftover directly, past the fake, since the case with the failing removal
        // leaves it in place and the next case would find it.
        std::filesystem::remove(dir / "target.tmp", ec);
    }
    // The state is checked after all the cases: no link was followed or replaced, and the folder
    // still stands.
    EXPECT_EQ(read_file(dir / "elsewhere.txt"), "pointee");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked.json"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.json"));
    EXPECT_EQ(read_file(dir / "temp-linked.json"), "old");
    // Four failed writes have left the old text whole, because the target changes only with the
    // final rename.
    EXPECT_EQ(read_file(dir / "target.json"), "old");
    // A refused target leaves no temporary behind either.
    EXPECT_FALSE(std::filesystem::exists(dir / "linked.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "folder.tmp"));
}

TEST_F(FolderTest, FileMatchesEntry)
{
    // Larger than one hashing block, and not a multiple of it.
    std::string content(600'001, '\0');
    // The i / 251 term makes each byte differ from the one 256 places later: byte 0 is 0, byte 256
    // is 1792 + 1 = 1793, stored as 1. Content that simply repeated could hide a block hashed
    // twice or out of order.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    std::string other = content;
    // The last byte but one of 600,001, so only a hash that reaches the end of the file sees the
    // difference.
    other[599'999] ^= 1;
    write_file(dir / "right.bin", content);
    write_file(dir / "same-size.bin", other);
    // One byte shorter, which the size alone gives away.
    write_file(dir / "short.bin", content.substr(1));
    std::filesystem::create_symlink(dir / "right.bin", dir / "right-link.bin");
    std::string digest = sha256_hex(content);
    // The same digest in capitals. It does not match, so digests are compared as text and an entry
    // must hold them in lower case.
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file to check is given by the path argument; the entry's own name stays right.bin in
    // each row and does not select the file.
    Entry entry{"right.bin", content.size(), digest, "base"};
    Entry upper_entry{"right.bin", content.size(), upper, "base"};

    // An absent file is a plain mismatch, while a folder, link or fifo at the path is an error. A
    // caller can thus tell a file that needs fetching from a place that must not be touched.
    struct Case {
        const char* name;
        const char* path;
        Entry entry;
        TextKey key;
        bool matches;
    } cases[] = {
        {"same bytes", "right.bin", entry, {}, true},
        {"same size, other bytes", "same-size.bin", entry, {}, false},
        {"other size", "short.bin", entry, {}, false},
        {"absent", "missing.bin", entry, {}, false},
        {"digest in upper case", "right.bin", upper_entry, {}, false},
        {"a folder", "games", entry, keys::unsafePath, false},
        {"a link", "right-link.bin", entry, keys::unsafePath, false},
        {"a fifo", "fifo", entry, keys::unsafePath, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto matches = file_matches_entry(dir / c.path, c.entry);
        EXPECT_EQ(matches.key(), c.key);
        if (matches) {
            EXPECT_EQ(*matches, c.matches);
        }
    }
    // A size that differs is decided without reading.
    EXPECT_EQ(fake().calls(Operation::read, "short.bin"), 0u);

    // The first read passes and the second fails, so the error comes in the middle of the hash. It
    // must be reported as disk and not as a mismatch of the part read so far.
    fake().inject({.operation = Operation::read, .path_contains = "right.bin", .skip = 1});
    EXPECT_EQ(file_matches_entry(dir / "right.bin", entry).key(), keys::disk);
    fake().inject({.operation = Operation::open_read, .path_contains = "right.bin"});
    EXPECT_EQ(file_matches_entry(dir / "right.bin", entry).key(), keys::disk);
    fake().inject({.operation = Operation::info, .path_contains = "right.bin"});
    EXPECT_EQ(file_matches_entry(dir / "right.bin", entry).key(), keys::disk);
    // With the three faults spent, the same file matches again, so the errors came from the faults
    // alone.
    EXPECT_TRUE(*file_matches_entry(dir / "right.bin", entry));
}

TEST(UnixNow, WholeSecondsAndNeverBefore1970)
{
    test::FakeClock clock;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // Fractions are cut, not rounded: 1704067200.999 s gives 1704067200. The result is unsigned,
    // so a time before 1970 has to become 0; converted as it is, -86400 would turn into a huge
    // number.
    struct Case {
        const char* name;
        system_clock::duration since_epoch;
        std::uint64_t expected;
    } cases[] = {
        {"2024", seconds(1704067200) + milliseconds(999), 1704067200},
        {"epoch", seconds(0), 0},
        {"before 1970", -seconds(86400), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set_wall(system_clock::time_point(c.since_epoch));
        EXPECT_EQ(unix_now(), c.expected);
    }
}

TEST_F(FolderTest, DefaultClientDir)
{
    auto& f = fake();
    Path launcher = dir / "launcher";
    std::filesystem::create_directories(launcher);
    // Only the folder of this path matters here; the executable itself is never created.
    f.set_executable_path(launcher / "kestrova-drulk");
    EXPECT_EQ(default_client_dir(), launcher / "Client");

    // A folder with the game's name is not a game, so the answer stays the Client folder. Removing
    // it afterwards leaves the system folder in place for the next steps.
    std::filesystem::create_directories(launcher / "system/L2.exe");
    EXPECT_EQ(default_client_dir(), launcher / "Client");
    std::filesystem::remove(launcher / "system/L2.exe");

    // Reached through a link, the game still counts.
    write_file(dir / "elsewhere/L2.exe", "exe");
    // Unlike the root checks, this lookup follows a link: it only asks whether a game is there,
    // and then answers with the launcher's own folder.
    std::filesystem::create_symlink(dir / "elsewhere/L2.exe", launcher / "system/L2.exe");
    EXPECT_EQ(default_client_dir(), launcher);
    // Removes the link and not the file it points to. Left in place, it would carry the next write
    // through to that file.
    std::filesystem::remove(launcher / "system/L2.exe");
    write_file(launcher / "system/L2.exe", "exe");
    EXPECT_EQ(default_client_dir(), launcher);

    // A failure gives an empty path instead of an error, so callers have to check for it.
    f.inject({.operation = Operation::executable_path});
    EXPECT_EQ(default_client_dir(), Path());

    // The self-test answer goes first: the launcher folder still holds a game, yet the result lies
    // under the temporary folder. The process id in the name keeps processes running at the same
    // time apart.
    shell::install_answers({.is_self_test = [] { return true; }});
    f.set_temp_dir(dir / "tmp");
    f.set_process_id(4321);
    EXPECT_EQ(default_client_dir(), dir / "tmp/KD-ui-4321");
    // Without a temporary folder the answer is empty again; it does not fall back to the launcher
    // folder.
    f.inject({.operation = Operation::temp_dir});
    EXPECT_EQ(default_client_dir(), Path());
}

} // namespace
} // namespace kd::game
