/*
 * Checks what a fatal error leaves behind: the exit code, one line on standard error and, in
 * self-test, a JSON report in the temporary folder. Failures that end the process run in a forked
 * child, whose error output comes back through a pipe and whose exit status comes back through
 * waitpid. The panic hook is also called directly in the test process. The fixture points TMPDIR
 * at a folder of its own before each test, and the child inherits that setting, so the parent
 * reads the report where the child wrote it.
 */
#include "main/fatal_error.h"

#include "main/self_test_report.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace kd::app {
namespace {

struct Ended {
    int code = -1;
    std::string error_output;
};

// Runs the failure in a child process, as the launcher meets it, and collects how that process ended.
Ended run_child(bool self_test, const std::function<void()>& failure)
{
    int output[2];
    EXPECT_EQ(::pipe(output), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], 2);
        ::close(output[0]);
        // Installed in the child only, so the test process keeps its own terminate handling. A
        // failure that merely returns falls through to _exit(0) and shows up as code 0.
        install_fatal_error_handler(self_test);
        failure();
        ::_exit(0);
    }
    ::close(output[1]);
    // With the parent's write end closed, read returns 0 once the child has ended; left open, it
    // would keep the loop waiting forever. Reading before waitpid also keeps a child with much
    // output from blocking on a full pipe.
    Ended ended;
    char buffer[512];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        ended.error_output.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gets 128 plus the signal number: an unhandled SIGABRT, 6, gives
    // 134 and so cannot pass for 101.
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

void throw_on_thread(std::string label, std::function<void()> thrower)
{
    // The references stay valid because join keeps this function from returning before the thread
    // ends. An exception that leaves the thread function calls std::terminate.
    std::thread([&] {
        set_thread_label(label);
        thrower();
    }).join();
}

class FatalError : public testing::Test {
protected:
    void SetUp() override { platform::fake().set_env("TMPDIR", m_temp.path().string()); }

    std::string report()
    {
        auto path = self_test_report_path();
        return path ? test::read_file(*path) : std::string();
    }

    test::TempDir m_temp;
};

TEST_F(FatalError, EndsTheProcessWithCode101AndInSelfTestLeavesThePanicReport)
{
    struct Case {
        const char* name;
        bool self_test;
        std::function<void()> failure;
        std::string description;
    };
    const Case cases[] = {
        {"exception on a worker thread", true,
         [] { throw_on_thread("worker", [] { throw std::runtime_error("boom"); }); },
         "thread 'worker' failed: boom"},
        {"exception of another type", true, [] { throw_on_thread("worker", [] { throw 42; }); },
         "thread 'worker' failed: an exception of an unknown type"},
        {"exception on a thread of the platform", true,
         [] {
             (void)platform::current().run_on_thread(1 << 20, [] {
                 set_thread_label("context");
                 throw std::logic_error("no assets");
             });
         },
         "thread 'context' failed: no assets"},
        {"terminate without an exception", true,
         [] {
             set_thread_label("main");
             std::terminate();
         },
         "thread 'main' failed: terminate called without an active exception"},
        {"start-up failure", true,
         [] {
             set_thread_label("main");
             fatal_error("unable to create thread with 8MiB stack");
         },
         "thread 'main' failed: unable to create thread with 8MiB stack"},
        {"outside self-test", false,
         [] { throw_on_thread("worker", [] { throw std::runtime_error("boom"); }); },
         "thread 'worker' failed: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto path = self_test_report_path())
            std::filesystem::remove(*path);
        // Any earlier report is gone by now, so what is read below can only come from this child.
        Ended ended = run_child(c.self_test, c.failure);
        EXPECT_EQ(ended.code, fatal_exit_code);
        EXPECT_EQ(ended.error_output, "Kestrova Drulk: fatal error: " + c.description + "\n");
        EXPECT_EQ(report(), c.self_test ? R"({"panic":")" + c.description + R"("})" : "");
    }
}

TEST_F(FatalError, ThePanicHookReplacesTheReportAndIgnoresAFailedWrite)
{
    // An ordinary report comes first, so the exact comparison below proves it was replaced and not
    // added to.
    ASSERT_TRUE(write_self_test_report(nlohmann::json{{"error", "UI timeout"}}));
    self_test_panic_hook("thread 'flow' failed: \"quoted\"\nsecond line");
    EXPECT_EQ(report(), R"({"panic":"thread 'flow' failed: \"quoted\"\nsecond line"})");

    // When the file cannot be created, the hook must still return, and the report from before must
    // stay whole.
    platform::fake().inject({.operation = platform::Operation::create_new, .times = 0});
    self_test_panic_hook("not written");
    EXPECT_EQ(report(), R"({"panic":"thread 'flow' failed: \"quoted\"\nsecond line"})");
}

} // namespace
} // namespace kd::app
