#include "release/self_update.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "platform/fake/fake_platform.h"
#include "previous/previous_launchers.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace kd::release {
namespace {

namespace fs = std::filesystem;
using platform::fake;
using platform::Fault;
using platform::Operation;

// Two builds that start: the system's `true` with a mark of its own after the program, so that the
// folder's state after each outcome says which one the launcher's name holds. A real executable rather
// than a script, because a build is started from its open descriptor, which a script's interpreter could
// not reopen.
const std::string old_build = test::read_file("/bin/true") + "\n# old build\n";
const std::string new_build = test::read_file("/bin/true") + "\n# new build\n";

class Swap : public testing::Test {
protected:
    Swap()
    {
        test::write_file(exe, old_build);
        fs::permissions(exe, fs::perms::owner_all);
        fake().set_process_id(4242);
        reset_self_update_for_testing();
    }
    ~Swap() override { reset_self_update_for_testing(); }

    std::string content(const char* name) const { return fs::exists(folder / name) ? test::read_file(folder / name) : "none"; }
    bool runnable(const fs::path& path) const
    {
        return fs::is_regular_file(path) && (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }

    test::TempDir folder;
    const fs::path exe = folder / "kestrova-drulk";
};

TEST_F(Swap, TheNewBuildTakesTheNameAndTheOldOneIsKept)
{
    ASSERT_TRUE(launcher_install_swap(exe, new_build));
    EXPECT_EQ(test::read_file(exe), new_build);
    EXPECT_TRUE(runnable(exe));
    EXPECT_EQ(content(".kd-4242.previous"), old_build);
    EXPECT_EQ(content(".kd-4242.pending"), "none");
    EXPECT_GE(fake().calls(Operation::flush_dir, folder.path().string()), 1u);
}

TEST_F(Swap, EveryFailureLeavesABuildThatStartsUnderTheLaunchersName)
{
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        TextKey key;
        const std::string& under_name;
        std::string previous; // content of .kd-4242.previous, or "none"
    };
    auto at = [](Operation operation, const char* path) { return Fault{.operation = operation, .path_contains = path}; };
    const Case cases[] = {
        {"the pending file cannot be made", {at(Operation::create_new, ".pending")}, keys::folder, old_build, "none"},
        {"writing it fails", {at(Operation::write, ".pending")}, keys::folder, old_build, "none"},
        {"its mode cannot be set", {at(Operation::copy_mode, ".pending")}, keys::folder, old_build, "none"},
        {"flushing it fails", {at(Operation::flush, ".pending")}, keys::folder, old_build, "none"},
        {"reading it back fails", {at(Operation::read, ".pending")}, keys::folder, old_build, "none"},
        {"the old build cannot be kept", {at(Operation::link_no_replace, ".previous")}, keys::folder, old_build, "none"},
        {"the new build cannot take the name", {at(Operation::rename_replace, ".pending")}, keys::folder, old_build, "none"},
        {"the folder cannot be flushed", {at(Operation::flush_dir, "")}, keys::folder, old_build, "none"},
        {"the new build does not start", {at(Operation::start_process, "")}, keys::restart, old_build, "none"},
        {"it does not start and the old build cannot come back",
            {at(Operation::start_process, ""), at(Operation::rename_replace, ".previous")}, keys::restore, new_build, old_build},
        {"the flush fails and the old build cannot come back",
            {at(Operation::flush_dir, ""), at(Operation::rename_replace, ".previous")}, keys::restore, new_build, old_build},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().set_process_id(4242);
        test::write_file(exe, old_build);
        fs::permissions(exe, fs::perms::owner_all);
        fs::remove(folder / ".kd-4242.previous");
        for (const Fault& fault : c.faults)
            fake().inject(fault);
        EXPECT_EQ(launcher_install_swap(exe, new_build).key(), c.key);
        EXPECT_EQ(test::read_file(exe), c.under_name);
        EXPECT_TRUE(runnable(exe));
        EXPECT_EQ(content(".kd-4242.previous"), c.previous);
        EXPECT_EQ(content(".kd-4242.pending"), "none");
    }
}

TEST_F(Swap, StaleSwapFilesOfThisProcessIdGiveWay)
{
    // Left by a killed update of an earlier process with the same id.
    for (const char* name : {".kd-4242.pending", ".kd-4242.previous"}) {
        SCOPED_TRACE(name);
        fs::remove(exe); // the build started last may still run from it
        test::write_file(exe, old_build);
        fs::permissions(exe, fs::perms::owner_all);
        test::write_file(folder / name, "stale");
        ASSERT_TRUE(launcher_install_swap(exe, new_build));
        EXPECT_EQ(test::read_file(exe), new_build);
        EXPECT_EQ(content(".kd-4242.previous"), old_build);
        EXPECT_EQ(content(".kd-4242.pending"), "none");
        fs::remove(folder / ".kd-4242.previous");
    }
}

TEST_F(Swap, APendingNameThatCannotBeClearedStopsTheUpdateUntouched)
{
    fs::create_directories(folder / ".kd-4242.pending" / "inside");
    EXPECT_EQ(launcher_install_swap(exe, new_build).key(), keys::folder);
    EXPECT_TRUE(fs::exists(folder / ".kd-4242.pending" / "inside"));
    EXPECT_EQ(test::read_file(exe), old_build);
    EXPECT_EQ(content(".kd-4242.previous"), "none");
}

TEST_F(Swap, ALauncherWithoutAFolderOrExecutableIsRefused)
{
    EXPECT_EQ(launcher_install_swap("kestrova-drulk", new_build).key(), keys::folder);
    EXPECT_EQ(launcher_install_swap(folder / "gone", new_build).key(), keys::folder);
    fs::create_symlink(exe, folder / "link");
    EXPECT_EQ(launcher_install_swap(folder / "link", new_build).key(), keys::unsafePath);
    EXPECT_EQ(test::read_file(exe), old_build);
}

class SelfUpdate : public Swap {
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
    EXPECT_EQ(test::read_file(exe), spec.package);
    EXPECT_EQ(content(".kd-4242.previous"), old_build);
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
    EXPECT_EQ(test::read_file(exe), old_build);
}

TEST_F(SelfUpdate, AfterARestoreNothingIsTouchedAgain)
{
    fake().inject({.operation = Operation::start_process});
    fake().inject({.operation = Operation::rename_replace, .path_contains = ".previous"});
    EXPECT_EQ(apply("2.0.0").key(), keys::restore);
    EXPECT_EQ(content(".kd-4242.previous"), old_build);

    fake().reset();
    fake().set_process_id(4242);
    fake().set_temp_dir(temp.path());
    fake().set_executable_path(exe);
    const auto requests = host.requests().size();
    EXPECT_EQ(apply("2.0.0").key(), keys::restore);
    EXPECT_EQ(host.requests().size(), requests);
    EXPECT_EQ(content(".kd-4242.previous"), old_build);
}

} // namespace
} // namespace kd::release
