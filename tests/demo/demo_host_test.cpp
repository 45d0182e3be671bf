// The demo host as the demo build meets it: the folder the build generates, served by the demo host's
// own code, with build data that trusts the development keys and names that host as update host and
// site. The game manager, the site and the release check run against it unchanged.
#include "common/build_data.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"
#include "host/serve_folder.h"
#include "mods/mod_catalog.h"
#include "options/option_file.h"
#include "options/option_ini.h"
#include "platform/fake/fake_platform.h"
#include "release/release_document.h"
#include "site/site.h"
#include "support/http_server.h"
#include "support/recording_progress.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "updater/transaction/mod_switch.h"
#include "updater/transaction/update_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace kd {
namespace {

using platform::Path;

class DemoHostTest : public testing::Test {
protected:
    DemoHostTest()
    {
        files = host::serve_folder(server, KD_DEVDATA_HOST);
#ifdef KD_DEMO_RELEASE
        host::serve_folder(server, KD_DEMO_RELEASE);
#endif
        BuildData data = build_data();
        data.default_update_server = server.url("/updates");
        data.site_base = server.base_url();
        data.launcher_update_base.clear();
        scoped.emplace(std::move(data));
        std::filesystem::create_directories(temp / "tmp");
        platform::fake().set_temp_dir(temp / "tmp");
        site::reset_site_state();
    }
    ~DemoHostTest() override { site::reset_site_state(); }

    const std::string& update_host() const { return build_data().default_update_server; }

    test::HttpServer server;
    std::size_t files = 0;
    std::optional<test::ScopedBuildData> scoped;
    test::TempDir temp;
    Path root = temp / "Kestrova";
    test::RecordingProgress progress;
};

TEST_F(DemoHostTest, TheClientInstallsChecksCleanAndIsTheExpectedGame)
{
    ASSERT_GT(files, 0u) << "nothing generated in " << KD_DEVDATA_HOST;
    auto checked = transaction::update_client(root, update_host(), std::nullopt, progress, true);
    ASSERT_TRUE(checked) << checked.error().detail;
    EXPECT_TRUE(checked->initial);
    EXPECT_GT(checked->missing, 0u);

    auto applied = transaction::update_client(root, update_host(), *checked, progress, false);
    ASSERT_TRUE(applied) << applied.error().detail;
    EXPECT_TRUE(applied->names.empty());

    auto again = transaction::update_client(root, update_host(), std::nullopt, progress, false);
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_TRUE(again->names.empty()) << again->names.front();
    EXPECT_EQ(again->missing + again->changed, 0u);

    // The installed game is the one the build expects, and this system can start it.
    EXPECT_TRUE(game::game_folder_valid(root));
    auto exe = game::open_file_read(root / "system/L2.exe");
    ASSERT_TRUE(exe);
    EXPECT_TRUE(game::game_exe_hash_check(*exe));
    struct stat st {};
    ASSERT_EQ(::stat((root / "system/L2.exe").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);

    // Its settings file is one the options page edits: all ten keys, with the client's own values.
    auto ini = options::read_option_ini(root / "system/Option.ini");
    ASSERT_TRUE(ini) << ini.error().detail;
    auto edit = options::edit_option_ini(*ini, {});
    ASSERT_TRUE(edit) << edit.error().key;
    EXPECT_EQ(edit->fields.size(), 10u);
    EXPECT_EQ(edit->fields["GamePlayViewportX"], "1024");
    EXPECT_EQ(edit->fields["StartupFullScreen"], "False");
}

TEST_F(DemoHostTest, TheSiteSpeaksThreeLanguagesAndOffersModsWithARequirementAndAConflict)
{
    std::string name;
    for (const char* language : {"uk", "en", "ru"}) {
        SCOPED_TRACE(language);
        auto content = site::site_fetch(language);
        ASSERT_TRUE(content) << content.error().detail;
        EXPECT_EQ((*content)["locale"], language);
        EXPECT_EQ((*content)["server"]["state"], "online");
        const std::string shown = (*content)["server"]["name"];
        EXPECT_FALSE(shown.empty());
        if (!name.empty()) {
            EXPECT_EQ(shown, name) << "one server in every language";
        }
        name = shown;
        EXPECT_GT((*content)["news"].size(), 0u);
        EXPECT_TRUE((*content)["social"]["discord"].is_string());
        EXPECT_TRUE((*content)["social"]["telegram"].is_string());
    }
    EXPECT_FALSE(site::site_maintenance_active());

    auto installed = transaction::update_client(root, update_host(), std::nullopt, progress, true);
    ASSERT_TRUE(installed) << installed.error().detail;
    ASSERT_TRUE(transaction::update_client(root, update_host(), *installed, progress, false));

    // In the order of the mods page: the night music conflicts with the music installed before it, the
    // fine textures require the textures installed before them.
    struct Expected {
        const char* id;
        std::vector<std::string> required;
        std::vector<std::string> conflicts;
        std::string_view outcome; // empty: it installs
    };
    const std::vector<Expected> expected = {
        {"demo-music", {}, {}, ""},
        {"demo-music-night", {}, {"demo-music"}, keys::modConflict},
        {"demo-textures", {}, {}, ""},
        {"demo-textures-fine", {"demo-textures"}, {}, ""},
    };
    auto listed = mods::list_mods(root, update_host());
    ASSERT_TRUE(listed) << listed.error().detail;
    EXPECT_TRUE(listed->online);
    ASSERT_EQ(listed->packages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const mods::ModItem& item = listed->packages[i];
        SCOPED_TRACE(item.id);
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.required, expected[i].required);
        EXPECT_EQ(item.conflicts, expected[i].conflicts);
        EXPECT_TRUE(item.compatible);
        EXPECT_EQ(item.installed, 0u);
        auto enabled = transaction::apply_mod_switch(root, update_host(), item.id, item.version, true, progress);
        if (!expected[i].outcome.empty()) {
            ASSERT_FALSE(enabled);
            EXPECT_EQ(enabled.error().key, expected[i].outcome);
            continue;
        }
        ASSERT_TRUE(enabled) << enabled.error().detail;
        EXPECT_TRUE(enabled->names.empty());
    }
    auto after = mods::list_mods(root, update_host());
    ASSERT_TRUE(after);
    for (const mods::ModItem& item : after->packages)
        EXPECT_EQ(item.installed, item.id == "demo-music-night" ? 0u : item.version) << item.id;
    auto clean = transaction::update_client(root, update_host(), std::nullopt, progress, false);
    ASSERT_TRUE(clean) << clean.error().detail;
    EXPECT_TRUE(clean->names.empty());
}

#ifdef KD_DEMO_RELEASE
// The demo configuration's launcher release: newer than the build, signed with the keys the build trusts,
// offered without being required, with the site's history of two versions.
TEST_F(DemoHostTest, TheLauncherReleaseIsANewerSignedBuild)
{
    auto fetched = release::release_fetch_manifest();
    ASSERT_TRUE(fetched) << fetched.error().key;
    EXPECT_EQ(fetched->release.version, KD_DEMO_RELEASE_VERSION);
    EXPECT_EQ(fetched->answer["available"], true);
    EXPECT_EQ(fetched->answer["required"], false);
    EXPECT_EQ(fetched->answer["history"].size(), 2u);
}
#else
TEST_F(DemoHostTest, ThereIsNoLauncherRelease)
{
    EXPECT_EQ(release::release_fetch_manifest().key(), keys::network);
    EXPECT_TRUE(server.wait_for_requests("/launcher/current.json", 1));
}
#endif

#ifdef KD_DEMO_SERVER_NAME
// The demo configuration's client: its system/L2.exe is the demo game, which the launch starts and whose
// window stays until it is closed. Needs a display (run by the demo_launch_test entry on Xvfb).
TEST_F(DemoHostTest, TheInstalledDemoGameStartsAndStays)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    auto installed = transaction::update_client(root, update_host(), std::nullopt, progress, true);
    ASSERT_TRUE(installed) << installed.error().detail;
    ASSERT_TRUE(transaction::update_client(root, update_host(), *installed, progress, false));

    auto game = game::game_launch(root);
    ASSERT_TRUE(game) << game.error().detail;
    const std::string title = std::string("^") + KD_DEMO_SERVER_NAME + " - demo game$";
    const std::string search = "timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(game->pid)
        + " --name '" + title + "' >/dev/null";
    EXPECT_EQ(std::system(search.c_str()), 0) << "no window of the demo game";
    EXPECT_TRUE(game::game_running(root)) << "the game ended by itself";

    ::kill(static_cast<pid_t>(game->pid), SIGTERM);
    auto code = platform::current().wait_process(*game);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGTERM) << "only closing it ends the game";
}
#endif

} // namespace
} // namespace kd
