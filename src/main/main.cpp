#include "main/start_up.h"
#include "platform/linux/linux_platform.h"

int main()
{
    static kd::platform::LinuxPlatform os;
    kd::app::run_program(os);
}
