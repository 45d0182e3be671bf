#include "main/commands.h"

#include "common/guarded.h"
#include "common/process_flags.h"
#include "common/text_keys.h"
#include "flow/flow_actions.h"
#include "main/autostart.h"
#include "main/client_places.h"
#include "main/command_args.h"
#include "main/command_reply.h"
#include "main/open_link.h"
#include "main/report_export.h"
#include "main/switches.h"
#include "main/task_runtime.h"
#include "main/window_commands.h"
#include "mods/mod_catalog.h"
#include "options/game_options.h"
#include "platform/desktop.h"
#include "release/release_check.h"
#include "release/self_update.h"
#include "site/site.h"

#include <array>
#include <exception>
#include <string_view>

namespace kd::app {

namespace {

// A direct command: decodes its arguments and runs its body on the calling thread.
using Direct = Reply (*)(Arguments&);

// A task command: the same, on a task worker; fallback is its rejection when the work, or the task's
// own step before it, ends abnormally (choose_folder answers null instead).
struct Task {
    Reply (*run)(Arguments&);
    std::string_view fallback;
};

struct Command {
    std::string_view name;
    Direct direct = nullptr;
    Task task{};
};

Reply argument_error(const Arguments& arguments)
{
    return reject(arguments.error());
}

Reply result_reply(Result<json::Value> result)
{
    if (!result)
        return reject_key(result.error());
    return answer(std::move(result).value());
}

// The direct commands.

Reply run_window_action(Arguments& a)
{
    auto action = a.text("action");
    return a.failed() ? argument_error(a) : window_action(*action);
}

Reply run_open_link(Arguments& a)
{
    auto href = a.text("href");
    return a.failed() ? argument_error(a) : open_link(*href);
}

Reply run_finish_test(Arguments& a)
{
    auto report = a.value("report");
    return a.failed() ? argument_error(a) : finish_test(*report);
}

Reply run_open_client(Arguments& a)
{
    return a.failed() ? argument_error(a) : open_client();
}

Reply run_client_places(Arguments& a)
{
    return a.failed() ? argument_error(a) : client_places();
}

Reply run_download_rate(Arguments& a)
{
    auto mib = a.u32("mib");
    auto workers = a.optional_size("workers");
    return a.failed() ? argument_error(a) : download_rate(*mib, *workers);
}

Reply run_inspect_tray(Arguments& a)
{
    auto action = a.text("action");
    return a.failed() ? argument_error(a) : inspect_tray(*action);
}

Reply run_autostart(Arguments& a)
{
    auto enable = a.boolean("enable");
    return a.failed() ? argument_error(a) : autostart(*enable);
}

Reply run_tray_status(Arguments& a)
{
    return a.failed() ? argument_error(a) : tray_status();
}

Reply run_preferences(Arguments& a)
{
    auto language = a.u32("language");
    auto close = a.boolean("close");
    auto after = a.boolean("after");
    return a.failed() ? argument_error(a) : preferences(*language, *close, *after);
}

Reply run_layout_window(Arguments& a)
{
    auto compact = a.boolean("compact");
    auto initial = a.boolean("initial");
    return a.failed() ? argument_error(a) : layout_window(*compact, *initial);
}

Reply run_game_options(Arguments& a)
{
    auto changes = a.optional_text_map("changes");
    auto lang = a.optional_text("lang");
    auto root = a.text("root");
    if (a.failed())
        return argument_error(a);
    auto options = options::game_options({.changes = std::move(*changes), .lang = std::move(*lang), .root = std::move(*root)});
    if (!options)
        return reject_key(options.error());
    return answer(options::game_options_json(*options));
}

Reply run_switch_mod(Arguments& a)
{
    auto id = a.text("id");
    auto version = a.u32("version");
    auto enable = a.boolean("enable");
    auto root = a.text("root");
    return a.failed() ? argument_error(a) : answer(flow::switch_mod(*id, *version, *enable, *root));
}

Reply run_client_flow(Arguments& a)
{
    auto action = a.text("action");
    auto root = a.text("root");
    return a.failed() ? argument_error(a) : answer(flow::client_flow(*action, *root));
}

Reply run_launcher_ready(Arguments& a)
{
    return a.failed() ? argument_error(a) : launcher_ready();
}

Reply run_launcher_progress(Arguments& a)
{
    return a.failed() ? argument_error(a) : launcher_progress();
}

// The task commands. Each runs on its own worker; the flow state is locked only for a short copy or
// check, never across the blocking work.

Reply run_choose_folder(Arguments& a)
{
    if (a.failed())
        return argument_error(a);
    if (is_self_test())
        return answer();
    auto folder = run_blocking([] { return pick_folder(); });
    if (!folder || !*folder)
        return answer();
    return answer(std::move(**folder));
}

Reply run_mod_catalog(Arguments& a)
{
    if (a.failed())
        return argument_error(a);
    platform::Path root;
    std::string server;
    {
        auto state = flow::flow_state().lock();
        root = state->root;
        server = state->server_address;
    }
    auto listing = run_blocking([&] { return mods::list_mods(root, server); });
    if (!listing)
        return reject(std::string(keys::badMod));
    if (!*listing)
        return reject_key(listing->error());
    return answer(mods::mod_catalog_json(**listing));
}

Reply run_export_report(Arguments& a)
{
    if (a.failed())
        return argument_error(a);
    if (is_self_test())
        return answer(false);
    std::string report;
    {
        auto state = flow::flow_state().lock();
        report = flow::build_diagnostics_report(*state);
    }
    auto exported = run_blocking([&] { return report_export_task(report); });
    if (!exported)
        return reject(std::string(keys::disk));
    if (!*exported)
        return reject_key(exported->error());
    return answer(**exported);
}

Reply run_launcher_apply(Arguments& a)
{
    auto version = a.text("version");
    if (a.failed())
        return argument_error(a);
    if (is_self_test())
        return reject(std::string(keys::test));
    {
        auto state = flow::flow_state().lock();
        // Set under the lock while the flow is idle, so no flow action can start alongside the update.
        if (state->busy || state->game_pid || flags::launcher_applying.exchange(true))
            return reject(std::string(keys::busy));
    }
    flags::apply_progress = 0;
    auto updated = run_blocking([&] { return release::launcher_self_update(*version); });
    if (!updated || !*updated) {
        flags::launcher_applying = false;
        return reject(updated ? std::string(updated->key()) : std::string(keys::folder));
    }
    // launcher_applying stays set: the process ends and the new build takes over.
    platform::desktop().exit_application(0);
    return answer();
}

Reply run_launcher_check(Arguments& a)
{
    if (a.failed())
        return argument_error(a);
    auto checked = run_blocking([] { return release::release_check_task(); });
    if (!checked)
        return reject(std::string(keys::network));
    return result_reply(std::move(*checked));
}

Reply run_website(Arguments& a)
{
    auto language = a.text("language");
    if (a.failed())
        return argument_error(a);
    auto content = run_blocking([&] { return site::site_fetch(*language); });
    if (!content)
        return reject(std::string(keys::website));
    return result_reply(std::move(*content));
}

constexpr std::array<Command, 22> commands = {{
    {"window_action", run_window_action},
    {"open_link", run_open_link},
    {"finish_test", run_finish_test},
    {"open_client", run_open_client},
    {"client_places", run_client_places},
    {"download_rate", run_download_rate},
    {"inspect_tray", run_inspect_tray},
    {"autostart", run_autostart},
    {"tray_status", run_tray_status},
    {"preferences", run_preferences},
    {"layout_window", run_layout_window},
    {"game_options", run_game_options},
    {"switch_mod", run_switch_mod},
    {"client_flow", run_client_flow},
    {"launcher_ready", run_launcher_ready},
    {"launcher_progress", run_launcher_progress},
    {"choose_folder", nullptr, {run_choose_folder, {}}},
    {"mod_catalog", nullptr, {run_mod_catalog, keys::badMod}},
    {"export_report", nullptr, {run_export_report, keys::disk}},
    {"launcher_apply", nullptr, {run_launcher_apply, keys::folder}},
    {"launcher_check", nullptr, {run_launcher_check, keys::network}},
    {"website", nullptr, {run_website, keys::website}},
}};

// The answer as compact JSON (keys in ascending byte order), or the rejection; an answer that cannot be
// serialised is rejected with the serialiser's message. Every answer is built here or parsed within the
// outside-document depth limit, so serialising never recurses deeper than that.
Outcome to_outcome(const Reply& reply)
{
    if (reply.rejected)
        return Outcome{.rejected = true, .text = reply.text};
    try {
        return Outcome{.rejected = false, .text = reply.value.dump()};
    } catch (const std::exception& error) {
        return Outcome{.rejected = true, .text = error.what()};
    }
}

Reply fallback_reply(const Task& task)
{
    return task.fallback.empty() ? answer() : reject(std::string(task.fallback));
}

void run_direct(const Command& command, CommandCall& call)
{
    Reply reply;
    try {
        Arguments arguments(command.name, call.arguments);
        reply = command.direct(arguments);
    } catch (const LockPoisoned&) {
        // A state left half-changed by a failed holder: on the main thread that ends the process.
        std::terminate();
    } catch (const std::exception& error) {
        reply = reject(error.what());
    }
    call.respond(to_outcome(reply));
}

void run_task(const Command& command, CommandCall call)
{
    Task task = command.task;
    auto body = [task, name = command.name, call]() mutable {
        Reply reply;
        try {
            Arguments arguments(name, call.arguments);
            reply = task.run(arguments);
        } catch (...) {
            reply = fallback_reply(task);
        }
        // The outcome reaches the page on the main thread; without a main loop there is nobody to tell.
        (void)platform::desktop().dispatch(
            [respond = std::move(call.respond), outcome = to_outcome(reply)]() mutable { respond(std::move(outcome)); });
    };
    Responder respond = call.respond;
    if (!spawn_task(std::move(body)))
        respond(to_outcome(fallback_reply(task)));
}

} // namespace

bool invoke_handler(CommandCall call)
{
    for (const Command& command : commands) {
        if (command.name.size() != call.name.size() || command.name != call.name)
            continue;
        if (command.direct)
            run_direct(command, call);
        else
            run_task(command, std::move(call));
        return true;
    }
    return false;
}

} // namespace kd::app
