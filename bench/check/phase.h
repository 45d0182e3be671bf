#pragma once

#include <filesystem>
#include <string>

// One benchmark phase, run in a process of its own: update_client over the game folder against the
// loopback update host, with the time of every stage it reports written to a result file.
namespace kd::bench {

enum class PhaseKind {
    check,   // one check, as the first check after start makes it
    check_after_request, // the same in a process that has already made one request, as the launcher has
                         // by then (site content): the one-time set-up of the HTTP layer is not counted
    install, // a check of the empty folder, then the apply of its plan
};

struct PhaseRequest {
    PhaseKind kind = PhaseKind::check;
    std::filesystem::path root;
    std::string server;              // the update host's base address, also made the default host
    std::filesystem::path result_file;
};

// Result file, one item a line:
//   segment <label> <nanoseconds>   in order; the label is the call ("check", "apply") and the stage
//   total <nanoseconds>             the time inside update_client, all calls together
//   peak <bytes>                    the largest resident set of the process
//   plan <files> <to fetch> <bytes to fetch>
//   error <key> <detail>            when a call failed
// Answers the process's exit code: 0, or 1 when a call failed.
int run_phase(const PhaseRequest& request);

} // namespace kd::bench
