#include "game/launch.h"

#include "common/build_data.h"
#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "platform/fake/fake_platform.h"
#include "support/descriptors.h"
#include "support/fifo_hold.h"
#include "support/game_root.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd::game {
namespace {

using platform::fake;
using platform::Operation;
using platform::Path;
using test::FifoHold;
using test::read_file;
using test::real;
using test::TempDir;
using test::write_file;

class LaunchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // USERPROFILE points into the temporary folder, so a lookup through it ends in a folder
        // owned by the test and not in the profile of whoever runs it.
        std::filesystem::create_directories(dir / "profile");
        fake().set_env("USERPROFILE", (dir / "profile").string());
        test::make_game_root(root);
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to block on
        // a path that is not a fifo.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    // Installed shell answers outlive the test that set them. Without this reset, the self-test
    // answer from SelfTestTouchesNothing would still be in force for later launches in the same
    // process.
    void TearDown() override { shell::reset_answers(); }

    Result<int> wait(platform::Process& process) { return platform::current().wait_process(process); }

    // Must stay the first data member: root and fifo are computed from it, and members are
    // initialised in declaration order.
    TempDir dir;
    Path root = dir / "games/L2";
    Path fifo = dir / "hold";
};

TEST_F(LaunchTest, ChecksComeInTheirOrder)
{
    using Mutation = std::function<void(const Path& root)>;
    // remove_all takes files and folders alike and accepts a missing path. The lambda keeps only
    // the pointer, so relative has to be a string literal or otherwise outlive the table.
    auto remove = [](const char* relative) { return [=](const Path& r) { std::filesystem::remove_all(r / relative); }; };
    auto write = [](const char* relative, std::string bytes) {
        return [=](const Path& r) { write_file(r / relative, bytes); };
    };
    // Runs a before b, and the order matters: for "nwindow.dll is a folder" the file has to be
    // gone before a directory can take its name.
    auto both = [](Mutation a, Mutation b) { return [=](const Path& r) { a(r); b(r); }; };
    std::string exe = test::fake_game_bytes();
    std::string altered = exe;
    // Flipping one bit leaves the size as it was, so only a check of the contents can tell this
    // image from the expected one.
    altered[1000] ^= 1;

    // Here key is what game_launch answers and folder_valid what game_folder_valid says of the
    // same root. They differ on purpose: a wrong L2.exe or a pending update stops the launch while
    // the folder still counts as valid. With both a pending update and no Core.dll, the launch
    // answers changedPlan, but the folder is invalid.
    struct Case {
        const char* name;
        Mutation mutate;
        TextKey key;
        bool folder_valid;
    } cases[] = {
        {"no root", [](const Path& r) { std::filesystem::remove_all(r); }, keys::noGame, false},
        {"no system folder", remove("system"), keys::noGame, false},
        {"system is a link",
            [](const Path& r) {
                std::filesystem::rename(r / "system", r / "system-real");
                std::filesystem::create_directory_symlink(r / "system-real", r / "system");
            },
            keys::unsafePath, false},
        {"no nwindow.dll", remove("system/nwindow.dll"), keys::noGame, false},
        {"no l2.ini", remove("system/l2.ini"), keys::noGame, false},
        {"nwindow.dll is a folder",
            both(remove("system/nwindow.dll"),
                [](const Path& r) { std::filesystem::create_directory(r / "system/nwindow.dll"); }),
            keys::unsafePath, false},
        {"working folder is a file", write(".kestrova-update", "x"), keys::unsafePath, true},
        {"pending update", write(".kestrova-update/pending", "1 abc"), keys::changedPlan, true},
        {"pending update wins over a missing file",
            both(write(".kestrova-update/pending", "1 abc"), remove("system/Core.dll")), keys::changedPlan, false},
        {"pending marker is a folder",
            [](const Path& r) { std::filesystem::create_directories(r / ".kestrova-update/pending"); },
            keys::unsafePath, true},
        {"one byte short", write("system/L2.exe", exe.substr(0, 262'143)), keys::gameMismatch, true},
        {"one byte long", write("system/L2.exe", exe + std::string(1, '\0')), keys::gameMismatch, true},
        {"same size, other bytes", write("system/L2.exe", altered), keys::gameMismatch, true},
        {"L2.exe is a link",
            [](const Path& r) {
                // The link leads to the genuine bytes, so size and contents would match; the
                // launch has to refuse it for being a link.
                std::filesystem::rename(r / "system/L2.exe", r / "L2-real.exe");
                std::filesystem::create_symlink(r / "L2-real.exe", r / "system/L2.exe");
            },
            keys::unsafePath, false},
        {"L2.exe is not executable",
            [](const Path& r) {
                // The owner can still read the file and its bytes match, so the missing execute
                // permission alone leads to gameRead.
                std::filesystem::permissions(r / "system/L2.exe", std::filesystem::perms::owner_read);
            },
            keys::gameRead, true},
        {"root below a file", [](const Path& r) {
                // With a file in place of the root, "system" would lie below something that is no
                // directory. That answers unsafePath, whereas a root that does not exist answers
                // noGame.
                std::filesystem::remove_all(r);
                write_file(r, "x");
            },
            keys::unsafePath, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A root of its own for each case keeps one mutation from leaking into the next; the case
        // name serves as folder name and so has to be unique.
        Path case_root = dir / "cases" / c.name;
        test::make_game_root(case_root);
        c.mutate(case_root);
        // Counted before the stderr capture starts and compared after it ends, so that descriptors
        // used by the capture itself do not disturb the comparison.
        auto descriptors = test::open_descriptor_count();
        testing::internal::CaptureStderr();
        auto launched = game_launch(case_root);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(launched.key(), c.key);
        EXPECT_EQ(test::open_descriptor_count(), descriptors) << "a refused launch closes what it opened";
        // EXPECT_EQ does not stop the loop, so a launch that succeeds against expectation is still
        // waited for and leaves no child behind.
        if (launched)
            (void)wait(*launched);
        EXPECT_EQ(game_folder_valid(case_root), c.folder_valid);
    }
}

TEST_F(LaunchTest, ExecutableFailuresAnswerGameRead)
{
    struct Case {
        const char* name;
        Operation operation;
    } cases[] = {
        {"cannot be opened", Operation::open_read},
        {"cannot be read", Operation::read},
        {"cannot be rewound", Operation::seek},
        {"its attributes cannot be read", Operation::info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the failure injected for the previous row. The reset is followed by setting
        // USERPROFILE again, since the fixture set it only once.
        fake().reset();
        fake().set_env("USERPROFILE", (dir / "profile").string());
        // The path filter limits the failure to L2.exe; the other files that the launch looks at
        // keep working, so gameRead can be traced to the executable.
        fake().inject({.operation = c.operation, .path_contains = "system/L2.exe", .times = 0});
        EXPECT_EQ(game_launch(root).key(), keys::gameRead);
    }
}

TEST_F(LaunchTest, StartFailuresMapTheSystemCode)
{
    // Codes 5, 740 and 623 have keys of their own, while 2 and 0 end in the general gameStart. For
    // code 0 the expected text stops after "OS error ", with no number.
    struct Case {
        std::uint32_t code;
        TextKey key;
        const char* line;
    } cases[] = {
        {5, keys::gameRead, "L2.exe OS error 5"},
        {740, keys::elevation, "L2.exe OS error 740"},
        {623, keys::gameDll623, "L2.exe OS error 623"},
        {2, keys::gameStart, "L2.exe OS error 2"},
        {0, keys::gameStart, "L2.exe OS error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fake().reset();
        fake().set_env("USERPROFILE", (dir / "profile").string());
        fake().inject({.operation = Operation::start_process, .error_code = c.code});
        testing::internal::CaptureStderr();
        EXPECT_EQ(game_launch(root).key(), c.key);
        std::string err = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the newline count below then requires exactly one line.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

TEST_F(LaunchTest, SelfTestTouchesNothing)
{
    shell::install_answers({.is_self_test = [] { return true; }});
    EXPECT_EQ(game_launch(root).key(), keys::gameStart);
    // Zero calls show that the self-test answer is consulted before the launch probes a path,
    // opens a file or starts a process.
    for (Operation op : {Operation::probe, Operation::open_dir, Operation::open_read, Operation::start_process})
        EXPECT_EQ(fake().calls(op), 0u);
}

TEST_F(LaunchTest, GameStartsInSystemWithNothingInherited)
{
    // A descriptor without close-on-exec, open while the game starts, must not reach it either.
    int leaky = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaky, 0);
    fake().set_env("KD_FAKE_GAME_REPORT", (dir / "report").string());
    fake().set_env("KD_FAKE_GAME_EXIT", "7");
    auto launched = game_launch(root);
    ::close(leaky);
    ASSERT_TRUE(launched) << launched.error().detail;
    EXPECT_GT(launched->pid, 0u);
    auto code = wait(*launched);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
    // Nothing after "fds:" means that no extra descriptor arrived. The working folder is compared
    // with links resolved, but argv has to carry the path exactly as it was built from the root.
    std::string expected = "fds:\ncwd:" + real(root / "system") + "\nargv:" + (root / "system/L2.exe").string() + "\n";
    EXPECT_EQ(read_file(dir / "report"), expected);
}

// A Windows build of the game client in place of the fake one: a PE image of the expected size, which
// the build then expects.
std::string make_windows_game(const Path& root)
{
    std::string exe = "MZ" + std::string("\x90\x00\x03", 3);
    exe.resize(game_exe_size, '\x5a');
    write_file(root / "system/L2.exe", exe);
    BuildData data = build_data();
    data.game_exe_sha256 = sha256_hex(exe);
    replace_build_data(data);
    return exe;
}

TEST_F(LaunchTest, WindowsGameStartsThroughWineUnderItsOwnPathWithNothingInherited)
{
    // The fake game stands in for Wine here: it reports what it inherited and how it was called, then opens
    // the program it was handed, as Wine does, and holds it.
    make_windows_game(root);
    int leaky = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaky, 0);
    fake().set_env("KESTROVA_WINE", KD_FAKE_GAME);
    fake().set_env("KD_FAKE_GAME_REPORT", (dir / "report").string());
    fake().set_env("KD_FAKE_GAME_OPEN_ARG", "1");
    fake().set_env("KD_FAKE_GAME_HOLD", fifo.string());
    auto launched = game_launch(root);
    ::close(leaky);
    ASSERT_TRUE(launched) << launched.error().detail;
    FifoHold hold(fifo);
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(game_running(root)) << "Wine's process holds the game, whatever its name";
    hold.release();
    auto code = wait(*launched);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(read_file(dir / "report"),
        "fds:\ncwd:" + real(root / "system") + "\nargv:" KD_FAKE_GAME " " + (root / "system/L2.exe").string() + "\n");
    EXPECT_FALSE(game_running(root));
}

TEST_F(LaunchTest, WindowsGameIsRefusedUnlessWineHoldsTheCheckedFileUnchangedUnderItsName)
{
    const std::string exe = make_windows_game(root);
    const Path other = root / "system/other.exe";
    const Path ran = dir / "wine-ran";
    const std::string keep = (dir / "keep").string();
    // Wine, as a script: notes that it ran, does `opens` (normally: opens the program it is handed, under
    // that name at that moment), and holds what it opened on the FIFO.
    auto make_wine = [&](const std::string& opens) {
        write_file(dir / "wine", "#!/bin/sh\n: > '" + ran.string() + "'\n" + opens + "\nexec 4<'" + fifo.string()
                + "'\nexec /bin/cat <&4 >/dev/null\n");
        std::filesystem::permissions(dir / "wine", std::filesystem::perms::owner_all);
    };
    auto swap_name = [&] {
        write_file(other, exe);
        std::filesystem::rename(other, root / "system/L2.exe");
    };
    auto write_in_place = [&] {
        // The same bytes written again: the file can no longer be proven unchanged.
        int fd = ::open((root / "system/L2.exe").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, exe.data(), 16, 0), 16);
        ::close(fd);
    };
    const std::string opens_program = "exec 3<\"$1\"";
    struct Case {
        const char* name;
        std::function<void()> before_start; // while the launch looks for a running game
        std::string wine_opens;
        bool wine_runs;
    } cases[] = {
        {"another file took the name before the start", swap_name, opens_program, false},
        {"the file was written after its check", write_in_place, opens_program, false},
        // Wine keeps the checked file by a second name, another file takes its name, and Wine holds the
        // checked one: it would run under a name that is no longer its own.
        {"another file took the name while Wine opened it", nullptr,
            "/bin/ln \"$1\" '" + keep + "'\n/bin/cp \"$1\" '" + other.string() + "'\n/bin/mv '" + other.string()
                + "' \"$1\"\nexec 3<'" + keep + "'",
            true},
        {"Wine ended before it opened the program", nullptr, "exit 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().set_env("USERPROFILE", (dir / "profile").string());
        std::filesystem::remove(ran);
        std::filesystem::remove(keep);
        make_windows_game(root);
        if (c.before_start)
            fake().before_call(Operation::processes_using, "", c.before_start);
        make_wine(c.wine_opens);
        fake().set_env("KESTROVA_WINE", (dir / "wine").string());
        testing::internal::CaptureStderr();
        auto launched = game_launch(root);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(launched.key(), keys::gameStart);
        EXPECT_EQ(err.rfind("L2.exe OS error ", 0), 0u) << err;
        EXPECT_EQ(std::filesystem::exists(ran), c.wine_runs);
        // A refused Wine is ended, not left holding the game.
        EXPECT_FALSE(game_running(root));
    }
}

TEST_F(LaunchTest, WineIsTheSettingOrTheWineCommandOnThePath)
{
    const std::string exe = make_windows_game(root);
    const Path seen = dir / "seen";
    // Copies the program it is handed, which must be the file that was checked, then holds it as Wine does.
    // Only the test's own folders are on PATH, so that a Wine of the machine is never found; the script
    // names its tools by their paths.
    auto make_wine = [&](const Path& at, bool executable) {
        write_file(at, "#!/bin/sh\n/bin/cp \"$1\" '" + seen.string() + "'\nexec 3<\"$1\"\nexec 4<'" + fifo.string()
                + "'\nexec /bin/cat <&4 >/dev/null\n");
        std::filesystem::permissions(at, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    };
    struct Case {
        const char* name;
        std::optional<std::string> setting; // relative to dir when it holds a '/'
        const char* on_path;                // a script of that name in dir/bin, on PATH
        bool executable;
        bool starts;
    } cases[] = {
        {"wine on the path", std::nullopt, "wine", true, true},
        {"empty setting", "", "wine", true, true},
        {"setting names another command", "wine-staging", "wine-staging", true, true},
        {"setting is a path", "/tools/wine", nullptr, true, true},
        {"no wine", std::nullopt, nullptr, true, false},
        {"setting names a missing command", "wine-staging", "wine", true, false},
        {"setting is a missing path", "/tools/nothing", "wine", true, false},
        {"wine that cannot be run", std::nullopt, "wine", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "bin");
        std::filesystem::remove_all(dir / "tools");
        std::filesystem::remove(seen);
        std::filesystem::create_directories(dir / "bin");
        make_wine(dir / "tools/wine", true);
        if (c.on_path)
            make_wine(dir / "bin" / c.on_path, c.executable);
        std::optional<std::string> setting = c.setting;
        if (setting && setting->find('/') != std::string::npos)
            setting = dir.path().string() + *setting;
        fake().set_env("KESTROVA_WINE", setting);
        // A relative folder on the path is never searched.
        fake().set_env("PATH", "bin:" + (dir / "bin").string());

        testing::internal::CaptureStderr();
        auto launched = game_launch(root);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.starts) {
            ASSERT_TRUE(launched) << launched.error().detail;
            FifoHold(fifo).release();
            EXPECT_TRUE(wait(*launched));
            EXPECT_EQ(read_file(seen), exe);
        } else {
            EXPECT_EQ(launched.key(), keys::gameStart);
            EXPECT_NE(launched.error().detail.find("Wine is missing"), std::string::npos) << launched.error().detail;
            EXPECT_EQ(err.rfind("L2.exe OS error ", 0), 0u) << err;
            EXPECT_FALSE(std::filesystem::exists(seen));
        }
    }
}

TEST_F(LaunchTest, ANativeGameNeverGoesThroughWine)
{
    fake().set_env("KESTROVA_WINE", "/nonexistent/wine");
    fake().set_env("KD_FAKE_GAME_REPORT", (dir / "report").string());
    auto launched = game_launch(root);
    ASSERT_TRUE(launched) << launched.error().detail;
    ASSERT_TRUE(wait(*launched));
    EXPECT_EQ(read_file(dir / "report").rfind("fds:\n", 0), 0u);
}

TEST_F(LaunchTest, TheStartRunsTheBytesThatWereCheckedEvenWhenAnotherFileTookTheName)
{
    // A writer of system/ renames another program over L2.exe between its check and its start (here while
    // the launch looks for a running game, which takes a while on a busy system).
    const Path ran = dir / "other-program-ran";
    fake().before_call(Operation::processes_using, "", [&] {
        write_file(root / "system/other", "#!/bin/sh\necho ran > '" + ran.string() + "'\n");
        std::filesystem::permissions(root / "system/other", std::filesystem::perms::owner_all);
        std::filesystem::rename(root / "system/other", root / "system/L2.exe");
    });
    fake().set_env("KD_FAKE_GAME_REPORT", (dir / "report").string());
    auto launched = game_launch(root);
    ASSERT_TRUE(launched) << launched.error().detail;
    ASSERT_TRUE(wait(*launched));
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_TRUE(std::filesystem::exists(dir / "report")) << "the checked game did not run";
}

TEST_F(LaunchTest, RunningGameIsFoundForItsRootOnly)
{
    Path copy = dir / "games/Copy";
    test::make_game_root(copy);
    fake().set_env("KD_FAKE_GAME_HOLD", fifo.string());
    EXPECT_FALSE(game_running(root));
    {
        auto own = open_file_read(root / "system/L2.exe");
        ASSERT_TRUE(own);
        EXPECT_FALSE(game_running(root)) << "the launcher's own reading is no running game";
    }

    auto launched = game_launch(root);
    ASSERT_TRUE(launched) << launched.error().detail;
    FifoHold hold(fifo);
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(game_running(root));
    EXPECT_TRUE(game_running(dir.path().string() + "//games/L2/"));
    EXPECT_FALSE(game_running(copy));
    EXPECT_EQ(game_launch(root).key(), keys::alreadyRunning);

    fake().inject({.operation = Operation::processes_using});
    EXPECT_FALSE(game_running(root));

    hold.release();
    auto code = wait(*launched);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(game_running(root));
}

TEST_F(LaunchTest, RunningGameIsFoundWhateverTheLetterCaseOfItsName)
{
    // Another name of the same file: the image's final path differs from the root's only in letter case.
    std::filesystem::create_hard_link(root / "system/L2.exe", root / "system/l2.EXE");
    fake().set_env("KD_FAKE_GAME_HOLD", fifo.string());
    auto exe = open_file_read(root / "system/l2.EXE");
    ASSERT_TRUE(exe);
    auto started = game_start_process(*exe, root / "system");
    ASSERT_TRUE(started) << started.error().detail;
    FifoHold hold(fifo);
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(game_running(root));
    hold.release();
    EXPECT_TRUE(wait(*started));
}

TEST_F(LaunchTest, NothingRunsWithoutAnExecutable)
{
    // A missing executable answers noGame, unlike one that exists but cannot be read, which
    // answers gameRead.
    std::filesystem::remove(root / "system/L2.exe");
    EXPECT_FALSE(game_running(root));
    EXPECT_FALSE(game_folder_valid(root));
    EXPECT_EQ(game_launch(root).key(), keys::noGame);
}

TEST_F(LaunchTest, ExpectedDigestComesWithTheBuild)
{
    BuildData data = build_data();
    // The game files stay untouched; changing the digest in the build data is enough to turn a
    // good image into a mismatch.
    data.game_exe_sha256 = std::string(64, '0');
    replace_build_data(data);
    EXPECT_EQ(game_launch(root).key(), keys::gameMismatch);
}

} // namespace
} // namespace kd::game
