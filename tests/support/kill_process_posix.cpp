#include "support/kill_process.h"

#include <csignal>

#include <sys/types.h>

namespace kd::test {

void kill_process(std::uint32_t pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace kd::test
