/*
 * Runs real commands through run_tool and checks the exit code and output it returns, or the error
 * when a tool passes its limits or cannot start.
 */
#include "platform/linux/wine.h"

#include "common/text_keys.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kd::platform::wine {
namespace {

using namespace std::chrono_literals;

TEST(WineTool, RunsAToolWithItsOutputAndEndsOneThatDoesNotEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::chrono::milliseconds limit;
        std::size_t max_output;
        // False means that run_tool returns an error, so the row's exit code and output are not
        // compared.
        bool runs;
        int exit_code;
        // Standard error is not part of the output. The descriptor case counts 4: the three
        // standard ones and the one ls opens to read /proc/self/fd. A tool killed by signal 9
        // gives 128 + 9 = 137, as a shell would report it.
        std::string output;
    } cases[] = {
        {"output and exit code", {"sh", "-c", "echo \"$KD_TOOL_WORD\"; echo lost >&2; exit 3"}, 60s, 100, true, 3, "given\n"},
        {"no standard input", {"sh", "-c", "exec /bin/cat"}, 60s, 100, true, 0, ""},
        {"no descriptor but the standard ones", {"sh", "-c", "ls /proc/self/fd | wc -l"}, 60s, 100, true, 0, "4\n"},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, 60s, 100, true, 128 + 9, ""},
        {"more output than allowed", {"sh", "-c", "exec /usr/bin/yes"}, 60s, 1000, false, 0, ""},
        {"a tool past its time", {"sh", "-c", "exec /bin/cat /dev/zero > /dev/null"}, 50ms, 100, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_tool("/bin/sh", c.arguments, {"KD_TOOL_WORD=given", "PATH=/usr/bin:/bin"}, c.limit, c.max_output);
        ASSERT_EQ(static_cast<bool>(run), c.runs) << (run ? run->output : run.error().detail);
        if (!run)
            continue;
        EXPECT_EQ(run->exit_code, c.exit_code);
        EXPECT_EQ(run->output, c.output);
    }
    auto missing = run_tool("/nonexistent/tool", {"tool"}, {}, 60s, 100);
    EXPECT_EQ(missing.key(), keys::disk);
}

} // namespace
} // namespace kd::platform::wine
