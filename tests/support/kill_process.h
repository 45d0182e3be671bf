#pragma once

#include <cstdint>

namespace kd::test {

// Ends the process at once, as a crash or a task manager would (no clean-up of its own runs).
void kill_process(std::uint32_t pid);

} // namespace kd::test
