#pragma once

#include "common/result.h"
#include "flow/flow_state.h"
#include "flow/plan.h"
#include "flow/services.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The client flow: the actions the interface drives, and the threads that do the long work. Actions run
// under the flow state lock and only start threads; the threads take the lock only for short updates.
namespace kd::flow {

// What one client operation thread receives (owned by that thread).
struct FlowJob {
    std::filesystem::path root;
    std::string server_address;
    std::string action;                     // the action word that started the operation
    std::optional<ModRequest> mod_request;  // only for "mods"
    std::optional<Plan> plan;               // the confirmed plan, only for "download"
    bool apply = false;                     // true only for "download"
};

// The client_flow command: the action with the root argument and the default update host.
ClientState client_flow(std::string_view action, std::string_view root);
// The switch_mod command: the action "mods" with the request, the root argument and no server argument.
ClientState switch_mod(std::string_view id, std::uint32_t version, bool enable, std::string_view root);

// Runs one action (init, configure, check, download, mods, play, pause, resume, cancel; any other word
// only answers) under one hold of the flow state lock and answers the snapshot. A refused action
// changes nothing and answers the unchanged snapshot. While the launcher's own update is applied every
// action only answers. Throws LockPoisoned when the lock is poisoned.
ClientState run_flow_action(std::string_view action, std::string_view root_argument,
                            std::string_view server_argument, const std::optional<ModRequest>& request);

// The pause/cancel gate: returns at once when not paused, waits in steps of 100 ms (without the lock)
// while paused, and fails with `cancelled` once a cancel was accepted. Takes the lock itself.
Status wait_if_paused();

// Thread bodies (run on detached threads started by run_flow_action; public for tests).
// One operation: the mod switch or the update transaction, then its outcome into the state.
void client_operation_thread(FlowJob job);
// One launch: starts the game of the root and watches it.
void game_start_thread(std::filesystem::path root);
// Watches the started game until it ends, on the game start thread.
void watch_game(platform::Process process);

} // namespace kd::flow
