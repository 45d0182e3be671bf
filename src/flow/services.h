#pragma once

#include "common/result.h"
#include "flow/plan.h"
#include "flow/progress.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the flow's actions and threads call outside the flow. The game functions default to those of
// the game module; the update transaction installs update_client and apply_mod_switch at start-up
// (until then they fail with `disk`); tests install fakes.
namespace kd::flow {

// What switch_mod hands to the flow.
struct ModRequest {
    std::string id;
    std::uint32_t version = 0;
    bool enable = false;
};

struct Services {
    // The update transaction: check mode without a confirmed plan, apply mode with one.
    std::function<Result<Plan>(const std::filesystem::path& root, const std::string& server,
                               const std::optional<Plan>& confirmed, Progress& progress, bool is_init)>
        update_client;
    // The mod switch.
    std::function<Result<Plan>(const std::filesystem::path& root, const std::string& server, const std::string& id,
                               std::uint32_t version, bool enable, Progress& progress)>
        apply_mod_switch;
    std::function<bool(const std::filesystem::path& root)> game_running;
    std::function<bool(const std::filesystem::path& root)> game_folder_valid;
    std::function<Result<platform::Process>(const std::filesystem::path& root)> game_launch;
    // Waits for the end of the started game: its exit code.
    std::function<Result<int>(platform::Process& process)> wait_game;
    std::function<std::filesystem::path()> default_client_dir;
    // Starts a detached thread; false when it cannot be created.
    std::function<bool(std::function<void()> body)> start_thread;
};

// Installs the non-empty members, keeping the others. Before the threads that use them start.
void install_services(Services services);
// Every member back to its default (for tests).
void reset_services();

// The installed services, each copied out before it is called.
Result<Plan> update_client(const std::filesystem::path& root, const std::string& server,
                           const std::optional<Plan>& confirmed, Progress& progress, bool is_init);
Result<Plan> apply_mod_switch(const std::filesystem::path& root, const std::string& server, const std::string& id,
                              std::uint32_t version, bool enable, Progress& progress);
bool game_running(const std::filesystem::path& root);
bool game_folder_valid(const std::filesystem::path& root);
Result<platform::Process> game_launch(const std::filesystem::path& root);
Result<int> wait_game(platform::Process& process);
std::filesystem::path default_client_dir();
bool start_thread(std::function<void()> body);

} // namespace kd::flow
