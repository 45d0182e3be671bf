// The game launch on the Windows layer: the Windows stand-in of the game (tests/support/win_game) as
// system\L2.exe, started by game_launch, watched through its handle, found running by its file and told the
// interface language through the current user's registry.
#include "common/build_data.h"
#include "common/same_path.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "flow/flow_state.h"
#include "game/folder.h"
#include "game/launch.h"
#include "options/game_options.h"
#include "platform/fake/fake_platform.h"
#include "support/file_wait.h"
#include "support/game_root.h"
#include "support/kill_process.h"
#include "support/temp_dir.h"
#include "support/win_game/win_game_report.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>

namespace kd {
namespace {

using platform::fake;
using platform::Path;
using test::read_file;
using test::wait_for_file;
using test::TempDir;
using test::write_file;

// A file the build put beside the test program.
Path built(const wchar_t* name)
{
    wchar_t self[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    return Path(std::wstring(self, n)).parent_path() / name;
}

class WindowsLaunchTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::make_game_root(root);
        game_exe = read_file(built(L"kd_win_game.exe"));
        ASSERT_FALSE(game_exe.empty());
        ASSERT_LT(game_exe.size(), game::game_exe_size);
        game_exe.resize(game::game_exe_size, '\0'); // bytes after the image are not loaded
        write_file(root / "system/L2.exe", game_exe);
        write_file(root / "system/win_game_dll.dll", read_file(built(L"win_game_dll.dll")));
        m_saved = build_data();
        BuildData data = build_data();
        data.game_exe_sha256 = sha256_hex(game_exe);
        replace_build_data(std::move(data));
        fake().set_env("KD_WIN_GAME_REPORT", path_utf8(report));
        fake().set_env("KD_WIN_GAME_HOLD", "1");
        // The language goes to the registry the game reads, not to the test store.
        fake().use_real_client_values(true);
        auto held = flow::flow_state().lock();
        *held = flow::new_flow_state();
        held->root = root;
    }

    void TearDown() override
    {
        (void)platform::current().delete_value(u"Software\\Kestrova Drulk\\Client\\UI\\Language", u"Lang");
        replace_build_data(m_saved);
        auto held = flow::flow_state().lock();
        *held = flow::new_flow_state();
    }

    Result<options::GameOptions> choose_language(std::string lang)
    {
        return options::game_options({std::nullopt, std::move(lang), path_utf8(root)});
    }

    // Launches, waits for the stand-in's report, and answers it with the running process.
    std::map<std::string, std::string> launch_and_read(std::optional<platform::Process>& process)
    {
        auto launched = game::game_launch(root);
        EXPECT_TRUE(launched) << launched.error().detail;
        if (!launched)
            return {};
        process = std::move(*launched);
        EXPECT_TRUE(wait_for_file(report, std::chrono::seconds(60))) << "the game wrote no report";
        return test::win_game_report(read_file(report));
    }

    void end_game(platform::Process& process)
    {
        test::kill_process(process.pid);
        auto ended = platform::current().wait_process(process);
        EXPECT_TRUE(ended) << ended.error().detail;
    }

    static bool same_file(const std::string& reported, const Path& expected)
    {
        std::error_code error;
        return std::filesystem::equivalent(utf8_path(reported), expected, error);
    }

    TempDir dir;
    Path root = dir / "games/L2";
    Path report = dir / "report.txt";
    std::string game_exe;
    BuildData m_saved;
};

TEST_F(WindowsLaunchTest, TheGameRunsInItsFolderAndIsSeenRunningUntilItEnds)
{
    std::optional<platform::Process> process;
    auto seen = launch_and_read(process);
    ASSERT_TRUE(process);
    const Path system = root / "system";
    EXPECT_TRUE(same_file(seen["module"], system / "L2.exe")) << seen["module"];
    EXPECT_TRUE(same_file(seen["cwd"], system)) << seen["cwd"];
    EXPECT_TRUE(same_file(seen["dll"], system / "win_game_dll.dll")) << "a DLL beside the game is the game's";
    EXPECT_EQ(seen["dll_answer"], "from the game's folder");

    // The running game is found by its file, and nothing that would change the folder or the game's
    // settings runs meanwhile.
    EXPECT_TRUE(game::game_running(root));
    EXPECT_EQ(game::game_launch(root).key(), keys::alreadyRunning);
    EXPECT_EQ(choose_language("en").key(), keys::alreadyRunning);

    end_game(*process);
    EXPECT_FALSE(game::game_running(root));
}

TEST_F(WindowsLaunchTest, TheLanguageChosenIsWhatTheGameReads)
{
    for (std::string lang : {"en", "uk"}) {
        SCOPED_TRACE(lang);
        std::filesystem::remove(report);
        auto chosen = choose_language(lang);
        ASSERT_TRUE(chosen) << chosen.error().detail;
        EXPECT_EQ(chosen->lang, lang) << "read back from the registry";
        std::optional<platform::Process> process;
        auto seen = launch_and_read(process);
        ASSERT_TRUE(process);
        EXPECT_EQ(seen["lang"], lang);
        end_game(*process);
    }
    EXPECT_EQ(options::read_client_language(), "uk");
}

TEST_F(WindowsLaunchTest, TheCheckedBytesRunWhenAnotherProgramIsMovedOverTheGameAfterTheCheck)
{
    // Another program tries to take the name between the check and the start: the checked file is held
    // open sharing neither writing nor deletion, so the move fails and the checked bytes run.
    std::string other = game_exe;
    other.back() = '\x01';
    write_file(root / "system/other.exe", other);
    std::error_code moved;
    fake().before_call(platform::Operation::processes_using, "", [&] {
        std::filesystem::rename(root / "system/other.exe", root / "system/L2.exe", moved);
    });
    std::optional<platform::Process> process;
    auto seen = launch_and_read(process);
    ASSERT_TRUE(process);
    EXPECT_TRUE(moved) << "the held game was replaced";
    EXPECT_TRUE(same_file(seen["module"], root / "system/L2.exe"));
    EXPECT_EQ(read_file(root / "system/L2.exe"), game_exe);
    end_game(*process);
}

TEST_F(WindowsLaunchTest, AGameThatIsNotTheExpectedOneNeverStarts)
{
    std::string other = game_exe;
    other.back() = '\x01';
    write_file(root / "system/L2.exe", other);
    EXPECT_EQ(game::game_launch(root).key(), keys::gameMismatch);
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_FALSE(game::game_running(root));
}

} // namespace
} // namespace kd
