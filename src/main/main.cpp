#include "main/start_up.h"
#include "main/switches.h"
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
#else
#include "platform/linux/linux_platform.h"
#endif
#include "updater/transaction/services_install.h"

#include <cstdio>
#include <cstdlib>

namespace {
#ifdef _WIN32
using SystemPlatform = kd::platform::WindowsPlatform;
#else
using SystemPlatform = kd::platform::LinuxPlatform;
#endif
} // namespace

int main()
{
    static SystemPlatform os;
    kd::platform::install(&os);
    kd::app::install_shell_answers();
    kd::transaction::install_transaction_services();
    const int code = kd::app::start_up();
    // Threads that are never joined (the single-instance watcher, the shell's workers) may still run:
    // no static destructor may run under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
