#pragma once

#include <functional>

// The questions the game client manager asks of the launcher shell. The client manager never calls
// the shell directly: the shell installs its answers at start-up (tests install their own), and until
// then the defaults answer: not in self-test, no "--online" switch, no site maintenance.
namespace kd::shell {

struct Answers {
    std::function<bool()> is_self_test;
    std::function<bool()> online_switch;
    std::function<bool()> site_maintenance_active;
};

// Installs the non-empty answers given, keeping the others (the shell and the site module each install
// their own). Callable at any time; an answer is copied out before it is called, so a hook may take its
// own locks.
void install_answers(Answers answers);
// Restores every default answer (for tests).
void reset_answers();

bool is_self_test();
// The "--online" switch is on the command line.
bool online_switch();
// The site reports maintenance. Called with the flow state lock held; the hook may take the site
// state lock (that order only).
bool site_maintenance_active();
// The process-wide flags of the launcher's own update.
bool launcher_required();
bool launcher_applying();

} // namespace kd::shell
