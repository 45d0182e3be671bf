// A guarded thread of the program that throws: the program ends with the fatal error's code and line,
// and in self-test mode leaves the panic report, instead of running on without the thread.
#include "support/child_processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ThreadFailure, AGuardedThreadThatThrowsEndsTheProgramAndInSelfTestLeavesThePanicReport)
{
    const std::string description = "thread 'failing' failed: thrown on a worker thread";
    for (bool self_test : {true, false}) {
        SCOPED_TRACE(self_test ? "self-test" : "outside self-test");
        test::TempDir folder;
        const fs::path report = folder / ("kestrova-drulk-" + std::to_string(::geteuid())) / "KestrovaDrulk-1.0.3-test.json";
        ::chmod(folder.path().c_str(), 0700);
        test::ChildGroup group;
        // The program's standard error joins its output, which the group reads.
        const pid_t pid = group.start("/bin/sh",
            {"sh", "-c", self_test ? "exec \"$0\" --self-test 2>&1" : "exec \"$0\" 2>&1", KD_FAILING_THREAD_LAUNCHER},
            {"TMPDIR=" + folder.path().string(), "XDG_RUNTIME_DIR=" + folder.path().string(), "HOME=" + folder.path().string(),
                "XDG_CONFIG_HOME=" + (folder / "config").string(), "PATH=/usr/bin:/bin"},
            folder.path());
        ASSERT_GT(pid, 0);
        auto line = group.read_line(60s);
        ASSERT_TRUE(line) << "the program said nothing of the failed thread";
        EXPECT_EQ(*line, "Kestrova Drulk: fatal error: " + description);
        EXPECT_EQ(test::wait_child(pid, 60s), 101);
        if (self_test)
            EXPECT_EQ(test::read_file(report), R"({"panic":")" + description + R"("})");
        else
            EXPECT_FALSE(fs::exists(report));
    }
}

} // namespace
} // namespace kd
