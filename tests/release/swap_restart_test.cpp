// A real self-update on disk: a small program that links the self-update code installs a newer build of
// itself from the loopback update host, the new build starts with "--after-launcher-update <old pid>"
// and waits for the old process, which ends only once the test has seen the new one waiting.
#include "support/child_processes.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/temp_dir.h"
#include "support/words.h"

#include "common/hex.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process is blocked in poll, where the wait for the old process's end sits.
bool blocked_in_poll(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

TEST(SwapAndRestart, TheNewBuildTakesOverAndWaitsForTheOldProcess)
{
    test::adopt_orphans();
    test::TempDir folder;
    const std::string program = test::read_file(KD_SWAP_PROBE);
    ASSERT_FALSE(program.empty());
    const std::string old_build = program + "\n# old build\n";
    const std::string new_build = program + "\n# new build\n";
    const fs::path exe = folder / "app" / "kd-swap-probe";
    test::write_file(exe, old_build);
    fs::permissions(exe, fs::perms::owner_all);
    fs::create_directories(folder / "tmp");
    // Another user took the private temporary folder's name in the shared one first.
    const fs::path taken = folder / "tmp" / ("kestrova-drulk-" + std::to_string(::geteuid()));
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::owner_all);
    ASSERT_EQ(::chown(taken.c_str(), ::geteuid() + 1, ::getegid()), 0) << "the tests run as root";
    // The old build runs in a working folder of its own, which it removes before it updates.
    fs::create_directories(folder / "working");

    test::HttpServer host;
    test::LauncherKeys keys;
    test::ReleaseSpec spec;
    spec.version = "2.0.0";
    spec.package = new_build;
    test::publish_release(host, keys, spec);

    test::ChildGroup group;
    const pid_t old_pid = group.start(exe,
        {exe.string(), "update", host.base_url(), hex_lower(keys.release.public_key()), keys.plugin().public_key, "2.0.0"},
        {"TMPDIR=" + (folder / "tmp").string(), "XDG_CACHE_HOME=" + (folder / "cache").string(), "PATH=/usr/bin:/bin"}, folder / "working");
    ASSERT_GT(old_pid, 0);

    // Both builds write to the same output; the new one may speak first.
    bool swapped = false;
    pid_t new_pid = -1;
    while (!swapped || new_pid < 0) {
        auto line = group.read_line(60s);
        ASSERT_TRUE(line) << "the update did not report both builds";
        auto said = test::words(*line);
        ASSERT_FALSE(said.empty());
        if (said[0] == "swapped")
            swapped = true;
        else if (said[0] == "started" && said.size() == 3) {
            EXPECT_EQ(said[2], std::to_string(old_pid)) << "the new build names the old process";
            new_pid = static_cast<pid_t>(std::stol(said[1]));
        } else
            FAIL() << *line;
    }
    EXPECT_EQ(test::process_arguments(new_pid),
        (std::vector<std::string>{exe.string(), "--after-launcher-update", std::to_string(old_pid)}));
    EXPECT_FALSE(fs::exists(folder / "working"));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(new_pid) + "/cwd"), exe.parent_path())
        << "the new build starts in its own folder";

    // The new build is on disk under the program's name, the old one beside it under the previous name.
    EXPECT_EQ(test::read_file(exe), new_build);
    EXPECT_EQ(test::read_file(exe.parent_path() / (".kd-" + std::to_string(old_pid) + ".previous")), old_build);
    EXPECT_FALSE(fs::exists(exe.parent_path() / (".kd-" + std::to_string(old_pid) + ".pending")));

    // The new build holds still while the old process runs: it sits in the wait for it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!blocked_in_poll(new_pid) && test::process_alive(new_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(blocked_in_poll(new_pid)) << "the new build is not waiting";
    EXPECT_TRUE(test::process_alive(old_pid));

    group.close_input();
    EXPECT_EQ(test::wait_child(old_pid, 60s), 0) << "the old build ends after the update";
    auto waited = group.read_line(60s);
    ASSERT_TRUE(waited);
    EXPECT_EQ(*waited, "waited " + std::to_string(old_pid) + " gone # new build");
    // The old process ended, so the new one came to this process, which collects it.
    EXPECT_EQ(test::wait_child(new_pid, 60s), 0);
    EXPECT_TRUE(fs::is_empty(taken));
}

} // namespace
} // namespace kd
