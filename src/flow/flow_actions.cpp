#include "flow/flow_actions.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/same_path.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "common/utf8.h"

#include <chrono>

namespace kd::flow {

namespace {

using namespace std::chrono_literals;

constexpr auto gate_step = 100ms;
constexpr std::int64_t min_game_seconds = 2; // a game that ends within this many whole seconds failed

// Hands the progress calls of the long work to the flow state. Each call takes the lock itself, so
// the work must not hold it when it reports.
class FlowProgress final : public Progress {
public:
    void report(std::string_view stage, std::uint64_t n, std::uint64_t total, std::string_view current) override
    {
        report_progress(stage, n, total, current);
    }
    // The flow:: prefix is needed here and in the next method: without it the name would find the
    // member itself and recurse.
    void add_downloaded_bytes(std::uint64_t count) override { flow::add_downloaded_bytes(count); }
    Status wait_if_paused() override { return flow::wait_if_paused(); }
};

// Sets the root and server for the operations that follow. A self test ignores both arguments: it
// uses the default folder, and stays offline unless the online switch is set.
void configure(FlowState& state, std::string_view root_argument, std::string_view server_argument)
{
    bool self_test = shell::is_self_test();
    if (root_argument.empty() || self_test)
        state.root = default_client_dir();
    else
        state.root = std::filesystem::path(std::string(root_argument));
    if (self_test)
        state.server_address = shell::online_switch() ? build_data().default_update_server : std::string();
    else
        state.server_address = trim_unicode_whitespace(server_argument);
}

void start_operation(FlowState& state, std::string_view action, const std::optional<ModRequest>& request,
                     std::optional<Plan> confirmed)
{
    // The job carries its own copies, so the thread never reads the root, server or plan from the
    // shared state.
    FlowJob job{state.root, state.server_address, std::string(action), request, std::move(confirmed), false};
    // Read from the job, because the parameter has just been moved from.
    job.apply = job.plan.has_value();
    state.busy = true;
    state.paused = false;
    // A cancel left over from the previous operation would otherwise stop this one at its first
    // gate.
    state.cancel_requested = false;
    // The number, the counters and the message all go into the log line that set_stage writes, so
    // they are reset before it is called.
    state.operation += 1;
    state.speed_sample_at.reset();
    state.n = 0;
    state.total = 0;
    state.speed = 0;
    state.downloaded = 0;
    state.message.clear();
    state.fraction = 0;
    state.current.clear();
    set_stage(state, stages::connect);
    // Only the thread may clear busy; without a thread the operation ends here, or the flow would stay
    // busy for good.
    if (!start_thread([job = std::move(job)]() mutable { client_operation_thread(std::move(job)); })) {
        state.busy = false;
        state.message = keys::disk;
        set_stage(state, stages::error);
    }
}

// Caller holds the lock. Once the thread runs, busy stays set for the launch and the whole game
// session, until game_start_thread or watch_game clears it.
void start_launch(FlowState& state)
{
    state.message.clear();
    state.busy = true;
    state.operation += 1;
    state.n = 0;
    state.total = 0;
    set_stage(state, stages::launch);
    if (!start_thread([root = state.root]() mutable { game_start_thread(std::move(root)); })) {
        state.busy = false;
        state.message = keys::gameStart;
        set_stage(state, stages::game_error);
    }
}

void act(FlowState& state, std::string_view action, std::string_view root_argument, std::string_view server_argument,
         const std::optional<ModRequest>& request)
{
    if (action == "init") {
        if (state.busy || state.serial != 0)
            return;
        configure(state, root_argument, server_argument);
        start_operation(state, action, std::nullopt, std::nullopt);
    } else if (action == "configure") {
        if (state.busy)
            return;
        configure(state, root_argument, server_argument);
        start_operation(state, action, std::nullopt, std::nullopt);
    } else if (action == "check") {
        if (state.busy)
            return;
        start_operation(state, action, std::nullopt, std::nullopt);
    } else if (action == "download") {
        if (state.busy || state.stage != stages::idle)
            return;
        start_operation(state, action, std::nullopt, state.plan);
    } else if (action == "mods") {
        if (state.busy || !request || !same_path(root_argument, path_utf8(state.root)) || state.game_pid)
            return;
        start_operation(state, action, request, std::nullopt);
    } else if (action == "play") {
        if (!can_play(state) || shell::is_self_test())
            return;
        start_launch(state);
    } else if (action == "pause") {
        if (state.stage != stages::download)
            return;
        log_flow_event(state, "pause");
        state.paused = true;
        state.speed_sample_at.reset();
        state.speed = 0;
        state.serial += 1;
    } else if (action == "resume") {
        if (!state.paused)
            return;
        log_flow_event(state, "resume");
        state.paused = false;
        state.speed_sample_at.reset();
        state.serial += 1;
    } else if (action == "cancel") {
        if (state.stage != stages::connect && state.stage != stages::checking && state.stage != stages::download)
            return;
        state.paused = false;
        state.cancel_requested = true;
        state.serial += 1;
    }
}

// The end of an operation: the outcome into the state. Caller holds the lock.
void finish_operation(FlowState& state, Result<Plan> outcome, bool apply, bool folder_valid)
{
    state.busy = false;
    state.paused = false;
    state.current.clear();
    // On failure the plan of the last successful operation is kept.
    if (!outcome) {
        state.message = outcome.key();
        state.fraction = 0;
        set_stage(state, stages::error);
        return;
    }
    state.plan = std::move(outcome).value();
    const Plan& plan = state.plan;
    bool work = plan.missing + plan.changed != 0 || plan.pending;
    state.fraction = work ? 0 : 1;
    state.update_installed = !work && apply;
    // Three missing files give idle with fraction 0; with nothing left to do the stage is
    // installed after a download and ready after any other operation.
    std::string_view settled = work ? stages::idle : apply ? stages::installed : stages::ready;
    // For initial or pending plans the thread did not look into the folder, so folder_valid says
    // nothing about it.
    if (plan.initial || plan.pending)
        set_stage(state, settled);
    else
        set_stage(state, folder_valid ? settled : stages::no_game);
}

} // namespace

// The object has no fields, so one instance can serve all threads.
Progress& flow_progress()
{
    static FlowProgress progress;
    return progress;
}

ClientState client_flow(std::string_view action, std::string_view root)
{
    return run_flow_action(action, root, build_data().default_update_server, std::nullopt);
}

ClientState switch_mod(std::string_view id, std::uint32_t version, bool enable, std::string_view root)
{
    // The empty server argument has no effect, as "mods" does not call configure and keeps the
    // address in use.
    return run_flow_action("mods", root, {}, ModRequest{std::string(id), version, enable});
}

ClientState run_flow_action(std::string_view action, std::string_view root_argument,
                            std::string_view server_argument, const std::optional<ModRequest>& request)
{
    auto held = flow_state().lock();
    if (!shell::launcher_applying())
        act(*held, action, root_argument, server_argument, request);
    return build_client_state(*held);
}

Status wait_if_paused()
{
    for (;;) {
        {
            // The inner block frees the lock before the sleep; otherwise resume and cancel could
            // never get in.
            auto held = flow_state().lock();
            // Tested before the pause, so a cancel also ends a paused operation. The flag stays
            // set, and later passes fail too until a new operation starts.
            if (held->cancel_requested)
                return fail(keys::cancelled);
            if (!held->paused)
                return {};
        }
        kd::clock().sleep_for(gate_step);
    }
}

void client_operation_thread(FlowJob job)
{
    Result<Plan> outcome = fail(keys::disk);
    bool folder_valid = true;
    // An exception leaving a thread body would end the process, so it is turned into an ordinary
    // failure that still reaches finish_operation.
    try {
        if (game_running(job.root)) {
            outcome = fail(keys::alreadyRunning);
        } else if (job.mod_request) {
            const auto& request = *job.mod_request;
            outcome = apply_mod_switch(job.root, job.server_address, request.id, request.version, request.enable,
                                       flow_progress());
        } else {
            // The plan is empty except for a download.
            outcome = update_client(job.root, job.server_address, job.plan, flow_progress(), job.action == "init");
        }
        // Asked before taking the lock: it looks into the folder.
        if (outcome && !outcome->initial && !outcome->pending)
            folder_valid = game_folder_valid(job.root);
    } catch (...) {
        outcome = fail(keys::disk, "operation failed: " + current_exception_text());
    }
    auto held = flow_state().lock();
    finish_operation(*held, std::move(outcome), job.apply, folder_valid);
}

void game_start_thread(std::filesystem::path root)
{
    Result<platform::Process> started = fail(keys::gameStart);
    try {
        started = game_launch(root);
    } catch (...) {
        // The flow must not stay busy for a launch that never happened.
        started = fail(keys::gameStart, "launch failed: " + current_exception_text());
    }
    if (!started) {
        auto held = flow_state().lock();
        held->busy = false;
        held->message = started.key();
        // A missing game gets its own stage; other failures show as a game error.
        set_stage(*held, started.key() == keys::noGame ? stages::no_game : stages::game_error);
        return;
    }
    // Busy is still set here; watch_game clears it when the game ends.
    watch_game(std::move(started).value());
}

void watch_game(platform::Process process)
{
    auto started_at = kd::clock().monotonic();
    {
        auto held = flow_state().lock();
        held->game_pid = process.pid;
        set_stage(*held, stages::running);
        held->game_started = true;
    }
    Result<int> exit_code = fail(keys::gameExit);
    try {
        // Waits without the lock, so actions and snapshots go on working while the game runs.
        exit_code = wait_game(process);
    } catch (...) {
        exit_code = fail(keys::gameExit, "wait failed: " + current_exception_text());
    }
    // The cast cuts off fractions: a run of 2.9 seconds counts as 2 and is a failure even with
    // exit code 0, while 3.0 passes.
    auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(kd::clock().monotonic() - started_at).count();
    auto held = flow_state().lock();
    held->game_pid.reset();
    held->busy = false;
    held->game_exited = true;
    if (!exit_code || *exit_code != 0 || whole_seconds <= min_game_seconds) {
        held->message = keys::gameExit;
        set_stage(*held, stages::game_error);
    } else {
        set_stage(*held, stages::ready);
    }
}

} // namespace kd::flow
