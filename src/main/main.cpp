#include "main/start_up.h"
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
#else
#include "platform/linux/linux_platform.h"
#endif

int main()
{
#ifdef _WIN32
    static kd::platform::WindowsPlatform os;
#else
    static kd::platform::LinuxPlatform os;
#endif
    kd::app::run_program(os);
}
