#pragma once

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::test {

// Starts the program (the launcher itself, in the start-up tests) through the installed platform, so it
// sees the environment the test replaced, and waits for its exit code; -1 when it could not run.
inline int run_program(const std::filesystem::path& program, std::vector<std::string> arguments = {})
{
    auto& os = platform::current();
    auto file = os.open_read(program);
    EXPECT_TRUE(file.ok()) << program;
    if (!file)
        return -1;
    std::uint32_t code = 0;
    auto process = os.start_process({*file, std::move(arguments), program.parent_path()}, code);
    EXPECT_TRUE(process.ok()) << program;
    if (!process)
        return -1;
    auto exit_code = os.wait_process(*process);
    return exit_code ? *exit_code : -1;
}

} // namespace kd::test
