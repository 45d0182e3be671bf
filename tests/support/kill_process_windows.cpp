#include "support/kill_process.h"

#include <windows.h>

namespace kd::test {

void kill_process(std::uint32_t pid)
{
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(process, 137);
        CloseHandle(process);
    }
}

} // namespace kd::test
