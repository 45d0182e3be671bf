#include "platform/desktop.h"

#include <cstdlib>

namespace kd::platform {

namespace {
Desktop* s_desktop = nullptr;
}

Desktop& desktop()
{
    // Using the desktop before start-up installed it is a programming error.
    if (!s_desktop)
        std::abort();
    return *s_desktop;
}

void install_desktop(Desktop* desktop)
{
    s_desktop = desktop;
}

} // namespace kd::platform
