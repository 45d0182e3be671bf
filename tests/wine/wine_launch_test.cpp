// The launch of a Windows game client through the real Wine: the Windows stand-in of the game
// (tests/support/win_game) as system/L2.exe, in one private Wine prefix that this program makes with
// wineboot and ends with its wineserver.
#include "common/build_data.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "flow/flow_actions.h"
#include "flow/flow_state.h"
#include "game/folder.h"
#include "game/launch.h"
#include "options/game_options.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/wine.h"
#include "support/game_root.h"
#include "support/temp_dir.h"
#include "support/win_game/win_game_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

extern char** environ;

namespace kd {
namespace {

using namespace std::chrono_literals;
using platform::fake;
using platform::Path;
using test::read_file;
using test::TempDir;
using test::write_file;

// The Windows form of an absolute Unix path, as Wine shows it through its drive Z:.
std::string windows_path(const Path& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Waits until a file of that name appears in the folder (the stand-in moves its report into place).
bool wait_for_file(const Path& file, std::chrono::milliseconds limit)
{
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    ::inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = std::filesystem::exists(file);
    while (!found) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{watch, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            while (::read(watch, buffer, sizeof buffer) > 0) {
            }
        }
        found = std::filesystem::exists(file);
    }
    ::close(watch);
    return found;
}

class WineLaunchTest : public testing::Test {
protected:
    // One prefix for the whole program: making one takes seconds.
    static void SetUpTestSuite()
    {
        s_home = new TempDir;
        ASSERT_TRUE(wine_tool(KD_WINEBOOT, {"wineboot", "-i"})) << "wineboot could not make the prefix";
    }
    static void TearDownTestSuite()
    {
        end_wineserver();
        delete s_home;
        s_home = nullptr;
    }

    static Path prefix() { return *s_home / "prefix"; }
    static std::vector<std::string> wine_environment()
    {
        std::vector<std::string> entries;
        for (char** entry = environ; entry && *entry; ++entry)
            entries.emplace_back(*entry);
        entries.push_back("WINEPREFIX=" + prefix().string());
        entries.push_back("WINEDEBUG=-all");
        return entries;
    }
    static bool wine_tool(const char* program, std::vector<std::string> arguments)
    {
        auto run = platform::wine::run_tool(program, arguments, wine_environment(), 180s, 1 << 20);
        return run && run->exit_code == 0;
    }
    // Ends the game with everything else of the prefix, as closing Wine does.
    static void end_wineserver() { wine_tool(KD_WINESERVER, {"wineserver", "-k"}); }

    void SetUp() override
    {
        test::make_game_root(root);
        std::string exe = read_file(KD_WIN_GAME_EXE);
        ASSERT_FALSE(exe.empty());
        ASSERT_LT(exe.size(), game::game_exe_size);
        exe.resize(game::game_exe_size, '\0'); // bytes after the image are not loaded
        write_file(root / "system/L2.exe", exe);
        write_file(root / "system/win_game_dll.dll", read_file(KD_WIN_GAME_DLL));
        write_file(root / "probe.txt", "read beside the system folder\r\n");
        BuildData data = build_data();
        data.game_exe_sha256 = sha256_hex(exe);
        replace_build_data(data);
        game_exe = exe;

        fake().set_env("WINEPREFIX", prefix().string());
        fake().set_env("WINEDEBUG", "-all");
        fake().set_env("KESTROVA_WINE", KD_WINE);
        fake().set_env("KD_WIN_GAME_REPORT", windows_path(report));
        fake().set_env("KD_WIN_GAME_HOLD", "1");
        fake().use_real_client_values(true);
        auto held = flow::flow_state().lock();
        *held = flow::new_flow_state();
        held->root = root;
    }
    void TearDown() override
    {
        end_wineserver();
        auto held = flow::flow_state().lock();
        *held = flow::new_flow_state();
    }

    Result<options::GameOptions> choose_language(std::string lang)
    {
        return options::game_options({std::nullopt, std::move(lang), root.string()});
    }

    // Launches, waits for the stand-in's report, and answers it with the running process.
    std::map<std::string, std::string> launch_and_read(std::optional<platform::Process>& process)
    {
        auto launched = game::game_launch(root);
        EXPECT_TRUE(launched) << launched.error().detail;
        if (!launched)
            return {};
        process = std::move(*launched);
        EXPECT_TRUE(wait_for_file(report, 60s)) << "the game wrote no report";
        return test::win_game_report(read_file(report));
    }

    void end_game(platform::Process& process)
    {
        end_wineserver();
        EXPECT_TRUE(platform::current().wait_process(process));
    }

    static inline TempDir* s_home = nullptr;
    TempDir dir;
    Path root = dir / "games/L2";
    Path report = dir / "report.txt";
    std::string game_exe;
};

TEST_F(WineLaunchTest, TheGameRunsUnderItsOwnNameInItsFolderAndIsSeenRunning)
{
    std::optional<platform::Process> process;
    auto seen = launch_and_read(process);
    ASSERT_TRUE(process);
    const Path system = root / "system";
    EXPECT_EQ(seen["module"], windows_path(system / "L2.exe"));
    EXPECT_EQ(seen["cwd"], windows_path(system));
    EXPECT_EQ(seen["dll"], windows_path(system / "win_game_dll.dll")) << "a DLL beside the game is the game's";
    EXPECT_EQ(seen["dll_answer"], "from the game's folder");
    EXPECT_EQ(seen["relative"], "read beside the system folder");

    // The running game is found by its file, although Wine's process bears another name.
    EXPECT_TRUE(game::game_running(root));
    EXPECT_EQ(game::game_launch(root).key(), keys::alreadyRunning);
    flow::client_operation_thread(flow::FlowJob{root, "http://127.0.0.1:9", "check", std::nullopt, std::nullopt, false});
    {
        auto held = flow::flow_state().lock();
        EXPECT_EQ(held->stage, flow::stages::error);
        EXPECT_EQ(held->message, keys::alreadyRunning) << "no update over the running game";
    }
    EXPECT_EQ(choose_language("en").key(), keys::alreadyRunning);

    end_game(*process);
    EXPECT_FALSE(game::game_running(root));
}

TEST_F(WineLaunchTest, TheLanguageChosenIsWhatTheGameReads)
{
    for (std::string lang : {"en", "uk"}) {
        SCOPED_TRACE(lang);
        std::filesystem::remove(report);
        auto chosen = choose_language(lang);
        ASSERT_TRUE(chosen) << chosen.error().detail;
        EXPECT_EQ(chosen->lang, lang) << "read back from the prefix";
        std::optional<platform::Process> process;
        auto seen = launch_and_read(process);
        ASSERT_TRUE(process);
        EXPECT_EQ(seen["lang"], lang);
        end_game(*process);
    }
    // With the wineserver ended, the value is in the prefix's files and read from there by Wine again.
    EXPECT_EQ(options::read_client_language(), "uk");
}

TEST_F(WineLaunchTest, ALanguageThatCannotBeWrittenIsRefusedAndNoReadMakesAPrefix)
{
    fake().set_env("KESTROVA_WINE", (dir / "no-wine").string());
    EXPECT_EQ(choose_language("en").key(), keys::profileError);

    const Path elsewhere = dir / "never-made";
    fake().set_env("KESTROVA_WINE", KD_WINE);
    fake().set_env("WINEPREFIX", elsewhere.string());
    auto read = options::game_options({std::nullopt, std::nullopt, root.string()});
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(read->lang, "ru") << "no prefix: no value";
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(WineLaunchTest, ASwappedGameIsNeverRun)
{
    // Another program takes the name after the check, before Wine is started.
    fake().before_call(platform::Operation::processes_using, "", [&] {
        write_file(root / "system/other.exe", game_exe);
        std::filesystem::rename(root / "system/other.exe", root / "system/L2.exe");
    });
    testing::internal::CaptureStderr();
    auto launched = game::game_launch(root);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(launched.key(), keys::gameStart);
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_FALSE(game::game_running(root));
}

} // namespace
} // namespace kd
