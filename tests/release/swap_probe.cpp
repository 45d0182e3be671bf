// A small program that updates itself the way the launcher does: the real self-update (release check,
// package download, swap, relaunch) over the system's real platform, and the real wait of a restarted
// build for the process it replaces. What it does goes to standard output, one line a step, which both
// builds share (the restarted one inherits it).
//
//   kd_swap_probe update ORIGIN RELEASE_KEY_HEX PACKAGE_KEY VERSION
//       Removes its working folder where the system lets it (the update must not need it), then installs
//       release VERSION from the launcher origin ORIGIN, trusting the two keys. Prints "swapped", then
//       stays until its standard input ends, and exits 0; or prints "failed <key> <detail>" and exits 1.
//       With KD_SWAP_PROBE_HOLD=between-moves in its environment it prints "between" once the old build
//       has its previous name and before the new build takes the launcher's, and stays there until its
//       standard input ends (then exits 3). With KD_SWAP_PROBE_REPORT=1 it prints "moves <first> <second>"
//       after the swap: the microseconds from the start of the old build's move (or link) to the start of
//       the new build's, and from there to the end of the new build's move; the restarted build then
//       prints "folder <its working folder>" first.
//   kd_swap_probe --after-launcher-update PID
//       What the update starts. Prints "started <own pid> <PID>", waits for PID as the launcher's
//       start-up does, then prints "waited <PID> gone|running <mark>", where <mark> is the last line of
//       its own executable file (the tests append one to tell the builds apart), and exits 0.
//   Anything else prints the usage and exits 2: a build that starts at all says so.
#include "common/build_data.h"
#include "main/after_update_wait.h"
#include "platform/fake/fake_platform.h"
#include "release/self_update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void wait_for_end_of_input()
{
    while (std::fgetc(stdin) != EOF) {
    }
}

// A process counts as gone once it has ended, whether or not its parent has collected it yet.
bool process_gone(std::uint32_t pid)
{
    auto ended = kd::platform::current().wait_process_exit(pid, std::chrono::milliseconds(0));
    return !ended || *ended;
}

std::string own_mark()
{
    auto exe = kd::platform::current().executable_path();
    if (!exe)
        return "unknown";
    std::ifstream file(*exe, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    auto start = bytes.rfind('\n');
    return start == std::string::npos ? "unknown" : bytes.substr(start + 1);
}

bool asked(const char* name, const char* value)
{
    const char* set = std::getenv(name);
    return set && std::string(set) == value;
}

int update(const std::vector<std::string>& args)
{
    kd::BuildData data = kd::build_data();
    data.launcher_update_base = args[2];
    data.site_base = args[2];
    data.release_public_key_hex = args[3];
    data.launcher_package_key = args[4];
    kd::replace_build_data(data);

    // Windows keeps a process's working folder open, so there it stays.
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::current_path(ignored), ignored);

    using kd::platform::Operation;
    auto& os = kd::platform::fake();
    // The swap's only calls with these names: the old build's move (or link) to the previous name, the
    // new build's move to the launcher's name, and the folder's flush after it.
    if (asked("KD_SWAP_PROBE_HOLD", "between-moves"))
        os.before_call(Operation::rename_replace, ".pending", [] {
            say("between");
            wait_for_end_of_input();
            std::_Exit(3);
        });
    using clock = std::chrono::steady_clock;
    clock::time_point first{};
    clock::time_point second{};
    clock::time_point last{};
    if (asked("KD_SWAP_PROBE_REPORT", "1")) {
        const Operation keep = os.replaces_running_program() ? Operation::link_no_replace : Operation::rename_replace;
        // The download flushes folders of its own: the flush that ends the moves is the first one after.
        os.before_call(keep, ".previous", [&] {
            first = clock::now();
            os.before_call(Operation::rename_replace, ".pending", [&] {
                second = clock::now();
                os.before_call(Operation::flush_dir, "", [&] { last = clock::now(); });
            });
        });
    }

    kd::Status updated = kd::release::launcher_self_update(kd::resume::UpdatePlugin{args[4]}, args[5]);
    if (!updated) {
        say("failed " + std::string(updated.key()) + " " + updated.error().detail);
        return 1;
    }
    say("swapped");
    auto us = [](clock::duration d) { return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
    if (last != clock::time_point{})
        say("moves " + us(second - first) + " " + us(last - second));
    // The old build stays until the test lets it go, so that the new one has something to wait for.
    wait_for_end_of_input();
    return 0;
}

int restarted(const std::vector<std::string>& args)
{
    if (asked("KD_SWAP_PROBE_REPORT", "1")) {
        std::error_code unknown;
        say("folder " + std::filesystem::current_path(unknown).string());
    }
    say("started " + std::to_string(kd::platform::current().process_id()) + " " + args[2]);
    kd::app::after_update_wait();
    auto pid = kd::app::after_update_pid(args);
    say("waited " + args[2] + " " + (pid && process_gone(*pid) ? "gone" : "running") + " " + own_mark());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The real platform, through the fake only for the hooks above; it changes nothing else.
    static kd::platform::FakePlatform os;
    kd::platform::install_fake(os);
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 6 && args[1] == "update")
        return update(args);
    if (args.size() == 3 && args[1] == "--after-launcher-update")
        return restarted(args);
    say("usage: kd_swap_probe update ORIGIN RELEASE_KEY_HEX PACKAGE_KEY VERSION");
    return 2;
}
