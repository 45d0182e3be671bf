#include "release/self_update.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "platform/fake/fake_platform.h"
#include "previous/previous_launchers.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/links.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kd::release {
namespace {

namespace fs = std::filesystem;
using platform::fake;
using platform::Fault;
using platform::Operation;

// Two builds that start: a small program of the system with a mark of its own after it, so that the
// folder's state after each outcome says which one the launcher's name holds.
const std::string old_build = test::small_program() + "\n# old build\n";
const std::string new_build = test::small_program() + "\n# new build\n";

class SwapFolder : public testing::Test {
protected:
    SwapFolder()
    {
        put_old_build();
        fake().set_process_id(4242);
        reset_self_update_for_testing();
    }
    ~SwapFolder() override { reset_self_update_for_testing(); }

    void put_old_build()
    {
        test::write_file(exe, old_build);
        test::make_runnable(exe);
    }
    // A started build may still run from the launcher's file, which Windows then lets move but not go.
    void retire_exe(const std::string& as) { fs::rename(exe, folder / ("retired-" + as)); }
    // Which build the file holds: "old build", "new build", "none" when it is absent, else its length.
    std::string content(const char* name) const { return which(folder / name); }
    static std::string which(const fs::path& path)
    {
        if (!fs::exists(path))
            return "none";
        const std::string bytes = test::read_file(path);
        for (const std::string* build : {&old_build, &new_build})
            if (bytes == *build)
                return build == &old_build ? "old build" : "new build";
        return std::to_string(bytes.size()) + " other bytes";
    }

    test::TempDir folder;
    const fs::path exe = folder / "kestrova-drulk";
};

// Both forms of the swap, on every system: the old build kept by a second name while the new one
// replaces it in one step (true), and the old build moved away first, as Windows needs (false).
class Swap : public SwapFolder, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        fake().set_replaces_running_program(std::nullopt);
        if (one_step() && !fake().replaces_running_program())
            GTEST_SKIP() << "this system replaces no file that is held open, as the one-step form's roll-back needs";
        fake().set_replaces_running_program(one_step());
    }
    ~Swap() override { fake().set_replaces_running_program(std::nullopt); }

    bool one_step() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Forms, Swap, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "ReplaceInOneStep" : "MoveAwayFirst"; });

TEST_P(Swap, TheNewBuildTakesTheNameAndTheOldOneIsKept)
{
    ASSERT_TRUE(launcher_install_swap(exe, new_build));
    EXPECT_EQ(which(exe), "new build");
    EXPECT_TRUE(test::runnable(exe));
    EXPECT_EQ(content(".kd-4242.previous"), "old build");
    EXPECT_EQ(content(".kd-4242.pending"), "none");
    EXPECT_GE(fake().calls(Operation::flush_dir, folder.path().string()), 1u);
}

TEST_P(Swap, EveryFailureIsRolledBackAsFarAsTheSystemAllows)
{
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        TextKey key;
        const char* under_name; // which build the launcher's name holds, or "none"
        const char* previous;   // which build .kd-4242.previous holds, or "none"
        bool moved_only = false; // only where the old build moves away first
    };
    auto at = [](Operation operation, const char* path, unsigned skip = 0) {
        return Fault{.operation = operation, .path_contains = path, .skip = skip};
    };
    // The old build's second name, and its way back under the launcher's name.
    const Fault keep_old = one_step() ? at(Operation::link_no_replace, ".previous") : at(Operation::rename_replace, ".previous");
    const Fault old_back = at(Operation::rename_replace, ".previous", one_step() ? 0 : 1);
    const Case cases[] = {
        {"the pending file cannot be made", {at(Operation::create_new, ".pending")}, keys::folder, "old build", "none"},
        {"writing it fails", {at(Operation::write, ".pending")}, keys::folder, "old build", "none"},
        {"its mode cannot be set", {at(Operation::copy_mode, ".pending")}, keys::folder, "old build", "none"},
        {"flushing it fails", {at(Operation::flush, ".pending")}, keys::folder, "old build", "none"},
        {"reading it back fails", {at(Operation::read, ".pending")}, keys::folder, "old build", "none"},
        {"the old build cannot be kept", {keep_old}, keys::folder, "old build", "none"},
        {"the new build cannot take the name", {at(Operation::rename_replace, ".pending")}, keys::folder, "old build", "none"},
        {"it cannot take the name and the old build cannot come back",
            {at(Operation::rename_replace, ".pending"), old_back}, keys::restore, "none", "old build", true},
        {"the folder cannot be flushed", {at(Operation::flush_dir, "")}, keys::folder, "old build", "none"},
        {"the new build does not start", {at(Operation::start_process, "")}, keys::restart, "old build", "none"},
        {"it does not start and cannot move back to the pending name",
            {at(Operation::start_process, ""), at(Operation::rename_replace, ".pending", 1)}, keys::restore, "new build",
            "old build", true},
        {"it does not start and the old build cannot come back", {at(Operation::start_process, ""), old_back},
            keys::restore, "new build", "old build"},
        {"the flush fails and the old build cannot come back", {at(Operation::flush_dir, ""), old_back}, keys::restore,
            "new build", "old build"},
    };
    for (const Case& c : cases) {
        if (c.moved_only && one_step())
            continue;
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().set_process_id(4242);
        fake().set_replaces_running_program(one_step());
        put_old_build();
        fs::remove(folder / ".kd-4242.previous");
        for (const Fault& fault : c.faults)
            fake().inject(fault);
        EXPECT_EQ(launcher_install_swap(exe, new_build).key(), c.key);
        EXPECT_EQ(which(exe), c.under_name);
        if (fs::exists(exe))
            EXPECT_TRUE(test::runnable(exe));
        EXPECT_EQ(content(".kd-4242.previous"), c.previous);
        EXPECT_EQ(content(".kd-4242.pending"), "none");
    }
}

TEST_P(Swap, StaleSwapFilesOfThisProcessIdGiveWay)
{
    // Left by a killed update of an earlier process with the same id.
    for (const char* name : {".kd-4242.pending", ".kd-4242.previous"}) {
        SCOPED_TRACE(name);
        retire_exe(name); // the build started last may still run from it
        put_old_build();
        test::write_file(folder / name, "stale");
        ASSERT_TRUE(launcher_install_swap(exe, new_build));
        EXPECT_EQ(which(exe), "new build");
        EXPECT_EQ(content(".kd-4242.previous"), "old build");
        EXPECT_EQ(content(".kd-4242.pending"), "none");
        fs::remove(folder / ".kd-4242.previous");
    }
}

TEST_F(SwapFolder, APendingNameThatCannotBeClearedStopsTheUpdateUntouched)
{
    fs::create_directories(folder / ".kd-4242.pending" / "inside");
    EXPECT_EQ(launcher_install_swap(exe, new_build).key(), keys::folder);
    EXPECT_TRUE(fs::exists(folder / ".kd-4242.pending" / "inside"));
    EXPECT_EQ(which(exe), "old build");
    EXPECT_EQ(content(".kd-4242.previous"), "none");
}

TEST_F(SwapFolder, ALauncherWithoutAFolderOrExecutableIsRefused)
{
    EXPECT_EQ(launcher_install_swap("kestrova-drulk", new_build).key(), keys::folder);
    EXPECT_EQ(launcher_install_swap(folder / "gone", new_build).key(), keys::folder);
    EXPECT_EQ(which(exe), "old build");
}

TEST_F(SwapFolder, ALauncherReachedThroughALinkIsRefused)
{
    KD_SKIP_WITHOUT_LINKS();
    fs::create_symlink(exe, folder / "link");
    EXPECT_EQ(launcher_install_swap(folder / "link", new_build).key(), keys::unsafePath);
    EXPECT_EQ(which(exe), "old build");
}

class SelfUpdate : public SwapFolder {
protected:
    SelfUpdate() : data(test::launcher_build_data(keys, host.base_url(), host.base_url()))
    {
        fake().set_temp_dir(temp.path());
        fake().set_executable_path(exe);
        previous::reset_previous_launchers_for_testing();
        spec.version = "2.0.0";
        spec.package = new_build + std::string(2000, '#');
        test::publish_release(host, keys, spec);
    }
    ~SelfUpdate() override { previous::reset_previous_launchers_for_testing(); }

    Status apply(std::string_view version) { return launcher_self_update(keys.plugin(), version); }

    test::TempDir temp;
    test::FakeClock clock;
    test::HttpServer host;
    test::LauncherKeys keys;
    test::ScopedBuildData data;
    test::ReleaseSpec spec;
};

TEST_F(SelfUpdate, InstallsTheRequestedRelease)
{
    ASSERT_TRUE(apply("2.0.0"));
    EXPECT_TRUE(test::read_file(exe) == spec.package) << which(exe);
    EXPECT_EQ(content(".kd-4242.previous"), "old build");
    EXPECT_EQ(flags::apply_progress.load(), 99u);
}

TEST_F(SelfUpdate, OnlyTheReleaseOfferedAndNewerIsInstalled)
{
    EXPECT_EQ(apply("2.0.1").key(), keys::version); // the release changed since the check
    EXPECT_EQ(apply("2.0").key(), keys::version);
    spec.version = "1.0.3";
    test::publish_release(host, keys, spec);
    EXPECT_EQ(apply("1.0.3").key(), keys::version);
    EXPECT_TRUE(host.requests(test::package_path("1.0.3")).empty());
    EXPECT_EQ(which(exe), "old build");
}

TEST_F(SelfUpdate, AfterARestoreNothingIsTouchedAgain)
{
    fake().inject({.operation = Operation::start_process});
    // The old build's way back; where it moved away first, that is the second move of the previous name.
    fake().inject({.operation = Operation::rename_replace, .path_contains = ".previous",
        .skip = fake().replaces_running_program() ? 0u : 1u});
    EXPECT_EQ(apply("2.0.0").key(), keys::restore);
    EXPECT_EQ(content(".kd-4242.previous"), "old build");

    fake().reset();
    fake().set_process_id(4242);
    fake().set_temp_dir(temp.path());
    fake().set_executable_path(exe);
    const auto requests = host.requests().size();
    EXPECT_EQ(apply("2.0.0").key(), keys::restore);
    EXPECT_EQ(host.requests().size(), requests);
    EXPECT_EQ(content(".kd-4242.previous"), "old build");
}

} // namespace
} // namespace kd::release
