// A small program that updates itself the way the launcher does: the real self-update (release check,
// package download, swap, relaunch) over the real platform, and the real wait of a restarted build for
// the process it replaces. What it does goes to standard output, one line a step, which both builds
// share (the restarted one inherits it).
//
//   kd_swap_probe update ORIGIN RELEASE_KEY_HEX PACKAGE_KEY VERSION
//       Removes its working folder (the update must not need it), then installs release VERSION from
//       the launcher origin ORIGIN, trusting the two keys. Prints
//       "swapped", then stays until its standard input ends, and exits 0; or prints
//       "failed <key> <detail>" and exits 1.
//   kd_swap_probe --after-launcher-update PID
//       What the update starts. Prints "started <own pid> <PID>", waits for PID as the launcher's
//       start-up does, then prints "waited <PID> gone|running <mark>", where <mark> is the last line of
//       its own executable file (the tests append one to tell the builds apart), and exits 0.
#include "common/build_data.h"
#include "main/after_update_wait.h"
#include "platform/linux/linux_platform.h"
#include "release/self_update.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A process counts as gone once it has ended, whether or not its parent has collected it yet.
bool process_gone(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto end_of_name = text.rfind(')');
    if (!stat.is_open() || end_of_name == std::string::npos || end_of_name + 2 >= text.size())
        return true;
    const char state = text[end_of_name + 2];
    return state == 'Z' || state == 'X';
}

std::string own_mark()
{
    auto exe = kd::platform::current().executable_path();
    if (!exe)
        return "unknown";
    std::ifstream file(*exe, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    auto start = bytes.rfind('\n');
    return start == std::string::npos ? "unknown" : bytes.substr(start + 1);
}

int update(const std::vector<std::string>& args)
{
    kd::BuildData data = kd::build_data();
    data.launcher_update_base = args[2];
    data.site_base = args[2];
    data.release_public_key_hex = args[3];
    data.launcher_package_key = args[4];
    kd::replace_build_data(data);

    if (char* here = ::getcwd(nullptr, 0)) {
        (void)::rmdir(here);
        std::free(here);
    }
    kd::Status updated = kd::release::launcher_self_update(kd::resume::UpdatePlugin{args[4]}, args[5]);
    if (!updated) {
        say("failed " + std::string(updated.key()) + " " + updated.error().detail);
        return 1;
    }
    say("swapped");
    // The old build stays until the test lets it go, so that the new one has something to wait for.
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

int restarted(const std::vector<std::string>& args)
{
    say("started " + std::to_string(::getpid()) + " " + args[2]);
    kd::app::after_update_wait();
    say("waited " + args[2] + " " + (process_gone(args[2]) ? "gone" : "running") + " " + own_mark());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    static kd::platform::LinuxPlatform os;
    kd::platform::install(&os);
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 6 && args[1] == "update")
        return update(args);
    if (args.size() == 3 && args[1] == "--after-launcher-update")
        return restarted(args);
    say("usage: kd_swap_probe update ORIGIN RELEASE_KEY_HEX PACKAGE_KEY VERSION");
    return 2;
}
