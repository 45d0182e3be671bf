/*
 * Checks which command lines yield a process id to wait for, and how long the wait on such an id
 * lasts. The parsing test passes its command lines straight to after_update_pid, while the timing
 * tests put theirs into the shared fake platform before they call after_update_wait. Real child
 * processes stand in for the old launcher, and elapsed time on a steady clock shows whether the
 * wait ran out, ended early or never began.
 */
#include "main/after_update_wait.h"

#include "main/switches.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AfterUpdateWait, TheProcessIdIsTheSecondArgumentAfterTheSwitchInFirstPlace)
{
    const std::string switch_text(after_update_switch);
    struct Case {
        const char* name;
        std::vector<std::string> command_line;
        std::optional<std::uint32_t> pid;
    };
    // The limit is that of 32 bits: 4294967295 is accepted and 4294967296, one more, gives no id.
    // A single plus and leading zeros are allowed, so "007" is 7.
    const Case cases[] = {
        {"decimal id", {"kd", switch_text, "4242"}, 4242},
        {"leading plus", {"kd", switch_text, "+17"}, 17},
        {"leading zeros", {"kd", switch_text, "007"}, 7},
        {"largest", {"kd", switch_text, "4294967295"}, 4294967295u},
        {"more arguments after it", {"kd", switch_text, "12", "--self-test"}, 12},
        {"above 32 bits", {"kd", switch_text, "4294967296"}, std::nullopt},
        {"far above 64 bits", {"kd", switch_text, "99999999999999999999999"}, std::nullopt},
        {"sign alone", {"kd", switch_text, "+"}, std::nullopt},
        {"minus", {"kd", switch_text, "-5"}, std::nullopt},
        {"two signs", {"kd", switch_text, "++5"}, std::nullopt},
        {"blank", {"kd", switch_text, " 5"}, std::nullopt},
        {"empty", {"kd", switch_text, ""}, std::nullopt},
        {"word", {"kd", switch_text, "pid"}, std::nullopt},
        {"hexadecimal", {"kd", switch_text, "0x10"}, std::nullopt},
        {"not UTF-8", {"kd", switch_text, "12\xff"}, std::nullopt},
        {"switch alone", {"kd", switch_text}, std::nullopt},
        {"switch in second place", {"kd", "--self-test", switch_text, "12"}, std::nullopt},
        {"switch as the program path", {switch_text, "12"}, std::nullopt},
        {"switch with a value", {"kd", switch_text + "=12"}, std::nullopt},
        {"switch in capitals", {"kd", "--AFTER-LAUNCHER-UPDATE", "12"}, std::nullopt},
        {"no arguments", {"kd"}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_update_pid(c.command_line), c.pid);
    }
}

// A real process that runs until its pipe is closed: the old launcher that is still going.
class Sleeper {
public:
    Sleeper()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[1]);
            // No byte is ever written. read blocks until the last write end closes and then
            // returns 0, which ends the loop; only an error, such as an interrupting signal,
            // repeats it. The child closed its own copy of the write end first, or that end of
            // file would never come.
            char byte;
            while (::read(fds[0], &byte, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        m_release = fds[1];
    }
    // The release has to come before waitpid, which would otherwise block forever on a child that
    // is still reading.
    ~Sleeper()
    {
        release();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    pid_t pid() const { return m_pid; }
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        // Marks the pipe as closed, so the destructor can call release again after a test has done
        // so.
        m_release = -1;
    }
    // Whether it has ended, without collecting it.
    bool ended() const
    {
        // With WNOHANG, waitid also returns 0 when the child still runs, and leaves si_pid at 0;
        // hence the second check. WNOWAIT keeps the ended child collectable for the destructor.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

void use_pid_argument(const std::string& pid)
{
    platform::fake().set_command_line(std::vector<std::string>{"kd", std::string(after_update_switch), pid});
}

TEST(AfterUpdateWait, WaitsForARunningProcessUpToTheLimit)
{
    Sleeper old_launcher;
    use_pid_argument(std::to_string(old_launcher.pid()));
    const auto start = Clock::now();
    after_update_wait(300ms);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_FALSE(old_launcher.ended());
}

// The ended child stays uncollected until the destructor, so its id still exists during the wait,
// which must count such a process as over. The 30 s bound is half the limit, which tells an early
// return from a timeout.
TEST(AfterUpdateWait, ReturnsAsTheProcessEnds)
{
    Sleeper old_launcher;
    use_pid_argument("+" + std::to_string(old_launcher.pid()));
    const auto start = Clock::now();
    // The wait blocks, so it has its own thread while this one releases the child. Either may come
    // first.
    std::thread waiter([] { after_update_wait(60s); });
    old_launcher.release();
    waiter.join();
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_TRUE(old_launcher.ended());
}

TEST(AfterUpdateWait, NoWaitWithoutAProcessToWaitFor)
{
    // Collecting the child frees its id, so the first case names a process that no longer exists.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    Sleeper running;
    const std::string switch_text(after_update_switch);
    const std::string running_pid = std::to_string(running.pid());
    struct Case {
        const char* name;
        std::vector<std::string> command_line;
    };
    // 0 and 4294967295 fit in 32 bits but name no single process: as a pid_t the latter is -1. The
    // rows with running_pid carry a live id, so accepting one by mistake would last the full 60 s
    // and break the bound.
    const Case cases[] = {
        {"process gone", {"kd", switch_text, std::to_string(gone)}},
        {"id 0", {"kd", switch_text, "0"}},
        {"id beyond any process", {"kd", switch_text, "4294967295"}},
        {"not a number", {"kd", switch_text, running_pid + "x"}},
        {"id missing", {"kd", switch_text}},
        {"switch in another place", {"kd", "--tray", switch_text, running_pid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().set_command_line(c.command_line);
        const auto start = Clock::now();
        after_update_wait(60s);
        EXPECT_LT(Clock::now() - start, 30s);
    }
    EXPECT_FALSE(running.ended());
}

} // namespace
} // namespace kd::app
