#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

// The GTK test programs' main loop: run under Xvfb inside their own D-Bus session (tests/CMakeLists.txt).
namespace kd::test {

// GTK for a test program: no accessibility bus daemons, local files only. False without a display.
inline bool init_gtk_for_tests()
{
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

// Runs the main loop until done() holds; false after the timeout.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Nothing ready: the X server, the web process or a child has yet to answer.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace kd::test
