/*
 * Runs the platform layer against real files, links, FIFOs, sockets and processes in a temporary
 * folder. Calls go through current(), and the fake reached by fake() supplies environment
 * variables and faults to the same calls. Outcomes are mostly compared by key: empty for success,
 * unsafePath where a link or a wrong kind of object is met, disk for other failures. Several tests
 * change modes, owners or links with system calls first, so they see what the layer does with
 * objects it did not make.
 */
#include "common/text_keys.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/lookup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kd::platform {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

// os and fake() act on the same platform, which is why a variable or a fault set through fake()
// shows in calls on os.
class LinuxPlatformTest : public testing::Test {
protected:
    Platform& os = current();
    TempDir dir;
};

TEST_F(LinuxPlatformTest, ProbeNamesEveryKindWithoutFollowingLinks)
{
    write_file(dir / "file", "12345");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    // A FIFO is neither file, folder nor link and stands for the remaining kinds.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The names with trailing slashes matter most: the system would resolve "link-to-folder/" to
    // the folder behind it, yet the probe must still report the link. A path that runs through a
    // plain file, or through a missing folder, is absent and not an error.
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"file", Kind::file},
        {"folder", Kind::directory},
        {"link-to-folder", Kind::link},
        {"link-to-folder/", Kind::link},
        {"link-to-folder//", Kind::link},
        {"folder/", Kind::directory},
        {"dangling", Kind::link},
        {"fifo", Kind::other},
        {"missing", Kind::absent},
        {"file/below-a-file", Kind::absent},
        {"missing/deeper", Kind::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = os.probe(dir / c.name);
        ASSERT_TRUE(info) << info.error().detail;
        EXPECT_EQ(info->kind, c.kind);
    }
    auto file = os.probe(dir / "file");
    EXPECT_EQ(file->size, 5u);
    // Now, in Windows file time: after 2020-01-01 and no later than a day from now.
    std::uint64_t now = windows_file_time(::time(nullptr), 0);
    // 132223104000000000 is (1577836800 + 11644473600) * 10000000: the Unix time of 2020-01-01,
    // moved to the year 1601 and counted in steps of 100 ns. 864000000000 is one day in the same
    // steps, which leaves room for clock differences.
    EXPECT_GT(file->write_time, 132223104000000000u);
    EXPECT_LE(file->write_time, now + 864000000000u);
    EXPECT_GT(file->creation_time, 132223104000000000u);
}

TEST_F(LinuxPlatformTest, WindowsFileTimes)
{
    // The epochs lie 11644473600 seconds apart. One second and 999999999 ns give 10000000 +
    // 9999999 = 19999999 steps, so the remainder is cut off and not rounded up. Times before 1601
    // become 0, since the unsigned result cannot be negative and would otherwise wrap to a huge
    // value.
    struct Case {
        const char* name;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::uint64_t expected;
    } cases[] = {
        {"unix epoch", 0, 0, 116444736000000000u},
        {"sub-second", 1, 999'999'999, 116444736000000000u + 19'999'999u},
        {"1601", -11'644'473'600, 0, 0},
        {"before 1601", -11'644'473'601, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_file_time(c.seconds, c.nanoseconds), c.expected);
    }
}

TEST_F(LinuxPlatformTest, ChangesAreNeverStampedBeforeTheFileTimeFloor)
{
    // What proves a file unchanged relies on it: a change made after the floor was read is stamped at or
    // after it, whichever change it is.
    write_file(dir / "file", "first");
    // A rename there and back, or a new mode, leaves content and write time as they were; the
    // change time is what gives them away. That is why writes is false for both and change_time is
    // checked in all cases.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool writes; // the write time moves too
    } cases[] = {
        {"written", [&] { write_file(dir / "file", "other"); }, true},
        {"renamed away and back",
         [&] {
             std::filesystem::rename(dir / "file", dir / "moved");
             std::filesystem::rename(dir / "moved", dir / "file");
         },
         false},
        {"made read-only", [&] { std::filesystem::permissions(dir / "file", std::filesystem::perms::owner_read); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew right before each change; an older floor would be easier to meet and prove
        // less. Zero is ruled out because any time stamp would pass against it.
        const std::uint64_t floor = os.file_time_floor();
        ASSERT_NE(floor, 0u);
        c.change();
        auto info = os.probe(dir / "file");
        ASSERT_TRUE(info);
        EXPECT_GE(info->change_time, floor);
        if (c.writes)
            EXPECT_GE(info->write_time, floor);
    }
}

TEST_F(LinuxPlatformTest, OpensRefuseLinksAndObjectsOfAnotherKind)
{
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
    std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (dir / "socket").string();
    // The path must be strictly shorter than sun_path, so that the zeroed rest of the address
    // still ends it with a NUL. A long temporary path stops the test here instead of overrunning
    // the array.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding is what creates the socket's entry in the folder; the socket never has to listen.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Each entry reduces its call to a key, so results of different types fit one table. Creating
    // over an existing name answers disk even when that name is a link, because create_new refuses
    // whatever is already there. Opening a file as a folder is as much unsafePath as opening a
    // folder as a file.
    struct Case {
        const char* name;
        const char* path;
        std::function<TextKey(const Path&)> open;
        TextKey expected;
    } cases[] = {
        {"read a file", "file", [&](const Path& p) { return os.open_read(p).key(); }, {}},
        {"read a link", "link-to-file", [&](const Path& p) { return os.open_read(p).key(); }, keys::unsafePath},
        {"read a folder", "folder", [&](const Path& p) { return os.open_read(p).key(); }, keys::unsafePath},
        // A FIFO without a writer would block a plain open for ever.
        {"read a fifo", "fifo", [&](const Path& p) { return os.open_read(p).key(); }, keys::unsafePath},
        {"read a socket", "socket", [&](const Path& p) { return os.open_read(p).key(); }, keys::unsafePath},
        {"read nothing", "missing", [&](const Path& p) { return os.open_read(p).key(); }, keys::disk},
        {"lock a link", "link-to-file", [&](const Path& p) { return os.open_lock_file(p).key(); },
            keys::unsafePath},
        {"flush a file", "file", [&](const Path& p) { return os.open_to_flush(p).key(); }, {}},
        {"flush a link", "link-to-file", [&](const Path& p) { return os.open_to_flush(p).key(); },
            keys::unsafePath},
        {"flush a fifo", "fifo", [&](const Path& p) { return os.open_to_flush(p).key(); }, keys::unsafePath},
        {"create over a file", "file", [&](const Path& p) { return os.create_new(p).key(); }, keys::disk},
        {"create over a link", "link-to-file", [&](const Path& p) { return os.create_new(p).key(); }, keys::disk},
        {"pin a folder", "folder", [&](const Path& p) { return os.open_dir(p).key(); }, {}},
        {"pin a link", "link-to-folder", [&](const Path& p) { return os.open_dir(p).key(); }, keys::unsafePath},
        {"pin a link, trailing separator", "link-to-folder/", [&](const Path& p) { return os.open_dir(p).key(); },
            keys::unsafePath},
        {"list a link, trailing separator", "link-to-folder/", [&](const Path& p) { return os.list_dir(p).key(); },
            keys::unsafePath},
        {"pin a file", "file", [&](const Path& p) { return os.open_dir(p).key(); }, keys::unsafePath},
        {"list a link", "link-to-folder", [&](const Path& p) { return os.list_dir(p).key(); }, keys::unsafePath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.open(dir / c.path), c.expected);
    }
    ::close(sock);
    // Neither the refused calls nor the granted ones may have truncated or altered the file,
    // including those made through the link.
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST_F(LinuxPlatformTest, EveryFileOperationRefusesALinkOnTheWay)
{
    // dir/held is a real folder; dir/swapped is a link to it, as if put in place of a folder someone holds.
    std::filesystem::create_directory(dir / "held");
    std::filesystem::create_directory(dir / "held/sub");
    write_file(dir / "held/file", "kept");
    write_file(dir / "mine", "mine");
    std::filesystem::create_directory_symlink(dir / "held", dir / "swapped");
    // The link is a folder in the middle of the path here, not its last part, so checking just the
    // final name would miss it.
    const Path via = dir / "swapped";

    // For renames, either side alone must be enough for a refusal, so the link stands once in the
    // target and once in the source. The deeper probe names a missing file and must still answer
    // unsafePath, not absent.
    struct Case {
        const char* name;
        std::function<TextKey()> call;
    } cases[] = {
        {"probe", [&] { return os.probe(via / "file").key(); }},
        {"probe deeper", [&] { return os.probe(via / "sub/missing").key(); }},
        {"open a folder", [&] { return os.open_dir(via / "sub").key(); }},
        {"create a folder", [&] { return os.create_dir(via / "new").key(); }},
        {"read", [&] { return os.open_read(via / "file").key(); }},
        {"create a file", [&] { return os.create_new(via / "new-file").key(); }},
        {"lock", [&] { return os.open_lock_file(via / "kd.lock").key(); }},
        {"open to flush", [&] { return os.open_to_flush(via / "file").key(); }},
        {"rename into", [&] { return os.rename_replace(dir / "mine", via / "file").key(); }},
        {"rename out of", [&] { return os.rename_replace(via / "file", dir / "taken").key(); }},
        {"move into", [&] { return os.rename_no_replace(dir / "mine", via / "new-file").key(); }},
        {"remove a file", [&] { return os.remove_file(via / "file").key(); }},
        {"remove a folder", [&] { return os.remove_empty_dir(via / "sub").key(); }},
        {"list", [&] { return os.list_dir(via / "sub").key(); }},
        {"flush a folder", [&] { return os.flush_dir(via / "sub").key(); }},
    };
    // Both ways of looking paths up: openat2, and the walk of single components that stands in for it.
    for (bool walk : {false, true}) {
        // Set at the start of each pass and switched off after the loop, so that later tests use
        // the normal lookup again.
        lookup::use_component_walk_for_testing(walk);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " (walk)" : ""));
            EXPECT_EQ(c.call(), keys::unsafePath);
        }
        // The counterpart of the refusals: the same file is found through its real folder, so the
        // link is what made the calls fail.
        auto direct = os.probe(dir / "held/file");
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->kind, Kind::file);
    }
    lookup::use_component_walk_for_testing(false);
    EXPECT_EQ(read_file(dir / "held/file"), "kept");
    EXPECT_EQ(read_file(dir / "mine"), "mine");
    EXPECT_FALSE(std::filesystem::exists(dir / "taken"));
    // Two entries are left, "sub" and "file". A third would mean that one of the calls created
    // something through the link, and fewer that one removed something.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "held"), {}), 2);
}

TEST_F(LinuxPlatformTest, LockFileIsExclusiveAndKeepsItsContent)
{
    write_file(dir / "kd.lock", "kept");
    {
        // first lives until the end of this block and holds the lock for that long. The second
        // open comes from the same process and is refused too, so the lock works between handles
        // and not just between processes.
        auto first = os.open_lock_file(dir / "kd.lock");
        ASSERT_TRUE(first) << first.error().detail;
        auto second = os.open_lock_file(dir / "kd.lock");
        EXPECT_EQ(second.key(), keys::disk);
    }
    // Closing the first handle released the lock. The file itself stays, and the content check
    // shows that opening does not truncate it.
    auto again = os.open_lock_file(dir / "kd.lock");
    EXPECT_TRUE(again);
    EXPECT_EQ(read_file(dir / "kd.lock"), "kept");
}

// The three renames build on each other: "a" survives the refused move, then replaces "b", and "b"
// finally moves to the free name "c".
TEST_F(LinuxPlatformTest, RenameWithoutReplaceKeepsTheTarget)
{
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    EXPECT_EQ(os.rename_no_replace(dir / "a", dir / "b").key(), keys::disk);
    EXPECT_EQ(read_file(dir / "b"), "old");
    EXPECT_TRUE(os.rename_replace(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "b"), "new");
    EXPECT_TRUE(os.rename_no_replace(dir / "b", dir / "c"));
    EXPECT_EQ(read_file(dir / "c"), "new");
}

TEST_F(LinuxPlatformTest, AFileMovedToAProgramNameCanBeStarted)
{
    // A program fetched into a staging file is put in place by a rename; on the system the launcher stands
    // in for, the .exe name alone makes it startable.
    struct Case {
        const char* target;
        // The mode of the staging file before the rename. The execute bit is added where the read
        // bit is set: 0644 becomes 0755 and 0600 becomes 0700, so nobody gains access who had
        // none. A mode that already allows it, 0750, stays.
        mode_t before;
        mode_t after;
    } cases[] = {
        {"L2.exe", 0644, 0755},
        {"Launcher.EXE", 0600, 0700},
        {"already.exe", 0750, 0750},
        {"Core.dll", 0644, 0644},
        {"exe", 0644, 0644},
        {"readme.exe.txt", 0644, 0644},
    };
    // The ending counts in any letter case, but it must be the real extension: "exe" has no dot
    // and "readme.exe.txt" ends in .txt, so both keep 0644.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Both rename calls have to add the bits. The replacing pass puts an old file at the
        // target first, the other pass needs the name to be free.
        for (bool replace : {false, true}) {
            write_file(dir / "staging", "program");
            // The mode is set outright, because the one a new file gets depends on the umask.
            ASSERT_EQ(::chmod((dir / "staging").c_str(), c.before), 0);
            std::filesystem::remove(dir / c.target);
            if (replace)
                write_file(dir / c.target, "old");
            ASSERT_TRUE(replace ? os.rename_replace(dir / "staging", dir / c.target)
                                : os.rename_no_replace(dir / "staging", dir / c.target));
            struct stat st {};
            ASSERT_EQ(::stat((dir / c.target).c_str(), &st), 0);
            // The mask drops the file type from st_mode and keeps the permission and special bits,
            // so an unwanted special bit would show as well.
            EXPECT_EQ(st.st_mode & 07777, c.after);
        }
    }
}

TEST_F(LinuxPlatformTest, FilesReadWriteSeekAndList)
{
    {
        auto file = os.create_new(dir / "data");
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("hello "));
        // Called between two writes on purpose: if it moved the position, "world" would land in
        // the wrong place and the read below would fail.
        os.start_writeback(file->native()); // only a hint: the bytes and the position stay as they are
        EXPECT_TRUE(file->write("world"));
        EXPECT_TRUE(file->flush());
    }
    auto file = os.open_read(dir / "data");
    ASSERT_TRUE(file);
    // Offset 6 is just past "hello ", so the read returns the five bytes of "world" although the
    // buffer has room for 16.
    EXPECT_TRUE(file->seek(6));
    std::array<std::byte, 16> buffer{};
    auto n = file->read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *n), "world");
    // The end of the file is a successful read of 0 bytes, not an error.
    EXPECT_EQ(*file->read(buffer), 0u);
    EXPECT_EQ(file->info()->size, 11u);

    auto names = os.list_dir(dir.path());
    ASSERT_TRUE(names);
    // The comparison is exact, so entries such as "." and ".." must not appear in the list.
    EXPECT_EQ(*names, std::vector<std::string>{"data"});
}

TEST_F(LinuxPlatformTest, ProcessFacts)
{
    auto arguments = os.command_line();
    ASSERT_FALSE(arguments.empty());
    auto exe = os.executable_path();
    ASSERT_TRUE(exe);
    // Depends on the name of the test program; renaming that target means changing this line.
    EXPECT_EQ(exe->filename(), "linux_platform_test");
    EXPECT_EQ(os.process_id(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_GE(os.processor_count(), 1u);
    EXPECT_GT(*os.free_space(dir.path()), 0u);
    auto list = os.process_list();
    ASSERT_TRUE(list);
    // Id and image must match in the same entry; another process running the same program would
    // not count.
    bool found_self = false;
    for (const auto& entry : *list)
        found_self |= entry.pid == os.process_id() && entry.image == *exe;
    EXPECT_TRUE(found_self);
}

TEST_F(LinuxPlatformTest, StartsAnOpenProgramWithItsArgumentsAndOnlyTheHandlesAskedFor)
{
    // The way a program is handed a file it could not otherwise reach: /proc/self/fd/N of a kept handle.
    write_file(dir / "handed", "x");
    auto handed = os.open_read(dir / "handed");
    ASSERT_TRUE(handed);
    auto program = os.open_read(KD_FAKE_GAME);
    ASSERT_TRUE(program);
    std::filesystem::create_directory(dir / "work");
    fake().set_env("KD_FAKE_GAME_REPORT", (dir / "report").string());
    // The child sees the handle under the same number, so the path can be put into its arguments
    // before it starts.
    const std::string fd = std::to_string(handed->native());
    std::uint32_t code = 0;
    auto started = os.start_process({.program = *program,
                                        .arguments = {"--after", "/proc/self/fd/" + fd},
                                        .working_dir = dir / "work",
                                        .inherited = {handed->native()}},
        code);
    ASSERT_TRUE(started) << started.error().detail;
    EXPECT_EQ(*os.wait_process(*started), 0);
    // The report names a single descriptor, the inherited one, so neither the program's own handle
    // nor others of the parent reach the child. The folder is compared in resolved form, and argv
    // starts with the program's path before the given arguments.
    EXPECT_EQ(read_file(dir / "report"),
        "fds: " + fd + "\ncwd:" + test::real(dir / "work") + "\nargv:" + KD_FAKE_GAME + " --after /proc/self/fd/" + fd
            + "\n");

    // A program that cannot be started answers its system code.
    write_file(dir / "not-a-program", "plain text");
    // The file is made executable, so that the start fails because of its content and not for lack
    // of permission.
    std::filesystem::permissions(dir / "not-a-program", std::filesystem::perms::owner_all);
    auto text = os.open_read(dir / "not-a-program");
    ASSERT_TRUE(text);
    EXPECT_EQ(os.start_process({.program = *text, .working_dir = dir / "work"}, code).key(), keys::disk);
    EXPECT_EQ(code, 193u);
    // The program is the one that started before, so the missing working folder alone causes this
    // failure.
    EXPECT_EQ(os.start_process({.program = *program, .working_dir = dir / "missing"}, code).key(), keys::disk);
}

TEST_F(LinuxPlatformTest, TempDirIsAlwaysAPrivateFolderOfTheUser)
{
    FakePlatform& f = fake();
    // The user id in the name keeps the folders of different users apart inside a shared one.
    const std::string own = "kestrova-drulk-" + std::to_string(::geteuid());
    // Uses lstat, so a link at the folder's name shows up as a link instead of as the folder
    // behind it. Private means that group and others have no permission bit and that the owner is
    // the effective user.
    auto expect_private = [](const Path& folder) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    };

    // A shared folder (as /tmp is) is never used itself, nor is a folder reached through a link below it.
    const Path shared = dir / "shared";
    std::filesystem::create_directory(shared);
    // All permissions plus the sticky bit, the usual mode of /tmp.
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::filesystem::create_directory_symlink(shared, dir / "shared-link");
    for (const Path& base : {shared, dir / "shared-link"}) {
        SCOPED_TRACE(base);
        f.set_env("TMPDIR", base.string());
        auto temp = os.temp_dir();
        ASSERT_TRUE(temp) << temp.error().detail;
        // The result is the same for both bases: a link in the base itself is resolved, and the
        // returned path no longer contains it.
        EXPECT_EQ(*temp, Path(test::real(shared)) / own);
        expect_private(*temp);
    }
    // A relative or empty TMPDIR is passed over in favour of /tmp, not treated as an error.
    for (const char* unusable : {"relative/tmp", ""}) {
        f.set_env("TMPDIR", unusable);
        auto temp = os.temp_dir();
        ASSERT_TRUE(temp) << temp.error().detail;
        EXPECT_EQ(*temp, Path("/tmp") / own);
    }

    // Whatever someone else put at the folder's name is refused; then the folder is made under the runtime
    // folder, else under the cache folder, as private and owner-checked, and refused only where all of
    // them are taken.
    struct Case {
        const char* name;
        std::function<void(const Path& at)> plant;
    } cases[] = {
        {"open to others", [](const Path& at) {
             std::filesystem::create_directory(at);
             // A single bit for others, mode 0701, is already enough for a refusal, although it
             // does not let them list the folder.
             std::filesystem::permissions(at, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
         }},
        {"another owner", [](const Path& at) {
             std::filesystem::create_directory(at);
             std::filesystem::permissions(at, std::filesystem::perms::owner_all);
             // Giving a folder to another user needs root, hence the message for a run without it.
             ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 1, ::getegid()), 0) << "the tests run as root";
         }},
        {"a link to a private folder", [&](const Path& at) {
             // "elsewhere" is shared by all plantings of this case; creating a folder that exists
             // already is no error. It is private and owned by the user, so the link itself has to
             // be what is refused.
             std::filesystem::create_directory(dir / "elsewhere");
             std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(dir / "elsewhere", at);
         }},
        {"a file", [](const Path& at) { write_file(at, "x"); }},
    };
    struct Fallback {
        const char* name;
        std::optional<std::string> runtime, cache_home, home;
        std::vector<std::string> planted; // folders (besides the shared base) where the name is taken
        std::optional<std::string> expected; // none: refused
    };
    // Tried in order: the runtime folder, XDG_CACHE_HOME, then .cache in the home folder. "run" is
    // used when all three are set, and with "run" taken the answer moves on to "cache". Relative
    // values are skipped as if unset, so that row ends in a refusal like the one with no folders.
    const Fallback fallbacks[] = {
        {"no other folder", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
        {"the runtime folder", "run", "cache", "home", {}, "run"},
        {"the cache folder", std::nullopt, "cache", "home", {}, "cache"},
        {"the cache folder in the home folder", std::nullopt, std::nullopt, "home", {}, "home/.cache"},
        {"the cache folder when the runtime one is taken too", "run", "cache", "home", {"run"}, "cache"},
        {"every one taken", "run", "cache", std::nullopt, {"run", "cache"}, std::nullopt},
        {"relative folders are not used", "run-relative", "cache-relative", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& fallback : fallbacks) {
            SCOPED_TRACE(std::string(c.name) + ", " + fallback.name);
            // Every pair of case and fallback gets its own tree, since planted names and folders
            // made by an earlier pair would change the outcome.
            const Path base = dir / "bases" / c.name / fallback.name;
            const Path shared = base / "shared";
            std::filesystem::create_directories(shared);
            for (const char* folder : {"run", "cache", "home"}) {
                std::filesystem::create_directories(base / folder);
                std::filesystem::permissions(base / folder, std::filesystem::perms::owner_all);
            }
            // The name in TMPDIR is taken in every combination, so the first choice always fails
            // and the fallbacks come into play.
            c.plant(shared / own);
            for (const std::string& taken : fallback.planted)
                c.plant(base / taken / own);
            // Turns a table name into the value of the variable: none stays none, and a name
            // ending in "-relative" is passed on as it is instead of being placed below base.
            auto place = [&](const std::optional<std::string>& folder) -> std::optional<std::string> {
                if (!folder)
                    return std::nullopt;
                return folder->ends_with("-relative") ? *folder : (base / *folder).string();
            };
            f.set_env("TMPDIR", shared.string());
            f.set_env("XDG_RUNTIME_DIR", place(fallback.runtime));
            f.set_env("XDG_CACHE_HOME", place(fallback.cache_home));
            f.set_env("HOME", place(fallback.home));
            auto temp = os.temp_dir();
            if (!fallback.expected) {
                // A refusal is right here: the alternative would be to hand out a folder that
                // others can reach or own.
                EXPECT_EQ(temp.key(), keys::disk);
                continue;
            }
            ASSERT_TRUE(temp) << temp.error().detail;
            // Just base is resolved, while the fallback's own folder follows as written;
            // "home/.cache" did not exist before, so temp_dir has to create it.
            EXPECT_EQ(*temp, Path(test::real(base)) / *fallback.expected / own);
            expect_private(*temp);
        }
    }
}

TEST_F(LinuxPlatformTest, FaultsHitTheChosenOccurrencesOnly)
{
    FakePlatform& f = fake();
    write_file(dir / "one.bin", "1");
    write_file(dir / "two.bin", "2");
    // skip lets the first matching call through and times fails the next two, so five opens give
    // true, false, false, true, true.
    auto id = f.inject({.operation = Operation::open_read, .path_contains = "two", .skip = 1, .times = 2,
        .error = fail(keys::disk, "injected")});
    std::vector<bool> outcomes;
    for (int i = 0; i < 5; ++i)
        outcomes.push_back(bool(os.open_read(dir / "two.bin")));
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false, true, true}));
    // A call on another path neither fails nor uses up an occurrence. failures() counts the
    // injected failures, 2, and calls() all matching calls, 5, whether they failed or not.
    EXPECT_TRUE(os.open_read(dir / "one.bin"));
    EXPECT_EQ(f.failures(id), 2u);
    EXPECT_EQ(f.calls(Operation::open_read, "two"), 5u);

    // Faults on handles match the path the handle was opened with.
    f.inject({.operation = Operation::read, .path_contains = "one.bin", .times = 0});
    auto one = os.open_read(dir / "one.bin");
    auto two = os.open_read(dir / "two.bin");
    std::array<std::byte, 4> buffer{};
    // Read twice because times is 0, which sets no end: a fault with a limit of one would let the
    // second read pass.
    EXPECT_EQ(one->read(buffer).key(), keys::disk);
    EXPECT_EQ(one->read(buffer).key(), keys::disk);
    EXPECT_TRUE(two->read(buffer));

    // Removing the faults frees handles that are already open: the same handle that failed twice
    // now reads.
    f.reset();
    EXPECT_TRUE(one->read(buffer));
}

} // namespace
} // namespace kd::platform
