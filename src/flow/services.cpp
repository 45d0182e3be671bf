#include "flow/services.h"

#include "common/guarded.h"
#include "common/text_keys.h"
#include "game/folder.h"
#include "game/launch.h"

#include <mutex>

namespace kd::flow {

namespace {

Services defaults()
{
    Services services;
    // Both transaction slots answer with an error rather than staying empty, because calling an
    // empty std::function would throw bad_function_call.
    services.update_client = [](const std::filesystem::path&, const std::string&, const std::optional<Plan>&,
                                Progress&, bool) -> Result<Plan> {
        return fail(keys::disk, "no update transaction installed");
    };
    services.apply_mod_switch = [](const std::filesystem::path&, const std::string&, const std::string&,
                                   std::uint32_t, bool, Progress&) -> Result<Plan> {
        return fail(keys::disk, "no mod switch installed");
    };
    services.game_running = [](const std::filesystem::path& root) { return game::game_running(root); };
    services.game_folder_valid = [](const std::filesystem::path& root) { return game::game_folder_valid(root); };
    services.game_launch = [](const std::filesystem::path& root) { return game::game_launch(root); };
    services.wait_game = [](platform::Process& process) { return platform::current().wait_process(process); };
    services.default_client_dir = [] { return game::default_client_dir(); };
    services.start_thread = [](std::function<void()> body) { return start_guarded_thread(std::move(body)); };
    return services;
}

std::mutex s_mutex;

// The caller must hold s_mutex for as long as it uses the reference. The table is built on the
// first call.
Services& installed()
{
    static Services services = defaults();
    return services;
}

// Returns by value: the lock ends with this function, so a long call such as wait_game does not
// block other threads, and a service may itself call another wrapper without locking s_mutex
// twice.
template<typename Member>
auto service(Member Services::*member)
{
    std::lock_guard<std::mutex> held(s_mutex);
    return installed().*member;
}

// An empty std::function tests false, so a caller can fill in one member and leave the other slots
// as they were.
template<typename Member>
void replace(Member& target, Member& given)
{
    if (given)
        target = std::move(given);
}

} // namespace

void install_services(Services services)
{
    std::lock_guard<std::mutex> held(s_mutex);
    auto& target = installed();
    replace(target.update_client, services.update_client);
    replace(target.apply_mod_switch, services.apply_mod_switch);
    replace(target.game_running, services.game_running);
    replace(target.game_folder_valid, services.game_folder_valid);
    replace(target.game_launch, services.game_launch);
    replace(target.wait_game, services.wait_game);
    replace(target.default_client_dir, services.default_client_dir);
    replace(target.start_thread, services.start_thread);
}

// Also drops an installed update_client and apply_mod_switch, which fail with `disk` again until
// the next install.
void reset_services()
{
    std::lock_guard<std::mutex> held(s_mutex);
    installed() = defaults();
}

Result<Plan> update_client(const std::filesystem::path& root, const std::string& server,
                           const std::optional<Plan>& confirmed, Progress& progress, bool is_init)
{
    return service(&Services::update_client)(root, server, confirmed, progress, is_init);
}

Result<Plan> apply_mod_switch(const std::filesystem::path& root, const std::string& server, const std::string& id,
                              std::uint32_t version, bool enable, Progress& progress)
{
    return service(&Services::apply_mod_switch)(root, server, id, version, enable, progress);
}

bool game_running(const std::filesystem::path& root)
{
    return service(&Services::game_running)(root);
}

bool game_folder_valid(const std::filesystem::path& root)
{
    return service(&Services::game_folder_valid)(root);
}

Result<platform::Process> game_launch(const std::filesystem::path& root)
{
    return service(&Services::game_launch)(root);
}

Result<int> wait_game(platform::Process& process)
{
    return service(&Services::wait_game)(process);
}

std::filesystem::path default_client_dir()
{
    return service(&Services::default_client_dir)();
}

bool start_thread(std::function<void()> body)
{
    return service(&Services::start_thread)(std::move(body));
}

} // namespace kd::flow
