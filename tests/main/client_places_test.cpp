/*
 * Checks which folders are offered as game folders and how the chosen one is opened. Candidates
 * come from the executable's folder and the user's profile; a filter keeps those that hold client
 * files, and client_places returns them as a JSON array. open_client takes no path from its
 * caller: it opens the root kept in the shared flow state, which set_root fills in before the
 * call.
 */
#include "main/client_places.h"

#include "common/build_data.h"
#include "flow/flow_state.h"
#include "main/command_call.h"
#include "platform/fake/fake_platform.h"
#include "support/game_root.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kd::app {
namespace {

namespace fs = std::filesystem;
using platform::DesktopCall;
using platform::fake;
using platform::fake_desktop;
using test::call_command;

// Build data is shared by the whole process. The fixture saves it on construction and puts it back
// in the destructor, which also runs after a failed assertion.
class Places : public testing::Test {
protected:
    Places() : m_saved(build_data()) { }
    ~Places() override { replace_build_data(m_saved); }

    // The lock ends with this function, so it is free again before a command reads the root.
    void set_root(const fs::path& root)
    {
        auto state = flow::flow_state().lock();
        state->root = root;
    }

    test::TempDir home;

private:
    BuildData m_saved;
};

TEST_F(Places, OneFolderReachedTwiceIsListedOnceInItsFirstForm)
{
    // The program sits in a folder on the user's desktop, so the same folder is reached both as
    // the program's own and through the profile.
    const fs::path program_folder = home / "Desktop/Kestrova Drulk";
    test::make_game_root(program_folder);
    test::make_game_root(home / "Desktop/Kestrova Drulk/Client");
    test::make_game_root(home / "Games/Lineage II");
    fs::create_directories(home / "Desktop/Lineage II/system"); // no client files: not offered
    fake().set_executable_path(program_folder / "kestrova-drulk");
    fake().set_env("USERPROFILE", home.path().string());

    auto candidates = client_place_candidates();
    // The raw list still holds repeats: entries 0 and 6 are the same folder. Removing them is the
    // filter's work.
    ASSERT_EQ(candidates.size(), 10u);
    EXPECT_EQ(candidates[0], program_folder);
    EXPECT_EQ(candidates[4], home / "Desktop");
    EXPECT_EQ(candidates[6], home.path() / "Desktop/Kestrova Drulk");

    // Of the ten candidates three remain, in order of first appearance. The desktop itself drops
    // out because it holds no client files.
    const nlohmann::json expected = {program_folder.string(), (program_folder / "Client").string(),
                                     (home / "Games/Lineage II").string()};
    EXPECT_TRUE(call_command("client_places").answered(expected.dump()));
}

TEST_F(Places, SelfTestOffersNothing)
{
    // A valid game folder is in place, so the empty list can only come from self-test mode.
    test::make_game_root(home / "Games/Lineage II");
    fake().set_env("USERPROFILE", home.path().string());
    test::enter_self_test();
    EXPECT_TRUE(call_command("client_places").answered("[]"));
}

TEST_F(Places, FilterDropsRefusedAndRepeatedRoots)
{
    const fs::path game = home / "game";
    test::make_game_root(game);
    fs::create_directory_symlink(game, home / "link");
    // Only the first "game" survives: the relative path and the missing folder are refused, the
    // repeat is dropped, and neither the link to the folder nor the name with a trailing dot adds
    // an entry.
    const std::vector<platform::Path> candidates = {
        "relative/game", home / "missing", game, game, home / "link", home / "game.",
    };
    EXPECT_EQ(filter_client_places(candidates), std::vector<std::string>{game.string()});
}

TEST_F(Places, OpenClientShowsTheFlowRoot)
{
    const fs::path game = home / "game";
    fs::create_directories(game);
    set_root(game);
    EXPECT_TRUE(call_command("open_client").answered("null"));
    auto calls = fake_desktop().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, DesktopCall::open_folder);
    EXPECT_EQ(calls[0].argument, game.string());

    // The desktop's own message is not passed on; the caller gets the key "disk".
    fake_desktop().fail(DesktopCall::open_folder, "no file manager");
    EXPECT_TRUE(call_command("open_client").rejected("disk"));

    // A missing folder and an unacceptable path have different keys. The link is refused although
    // it leads to the very folder that opened before.
    set_root(home / "absent");
    EXPECT_TRUE(call_command("open_client").rejected("noGame"));
    set_root("relative");
    EXPECT_TRUE(call_command("open_client").rejected("unsafePath"));
    fs::create_directory_symlink(game, home / "link");
    set_root(home / "link");
    EXPECT_TRUE(call_command("open_client").rejected("unsafePath"));

    test::enter_self_test();
    // The root is valid again, so the refusal comes from self-test mode alone.
    set_root(game);
    EXPECT_TRUE(call_command("open_client").rejected("test"));
}

} // namespace
} // namespace kd::app
