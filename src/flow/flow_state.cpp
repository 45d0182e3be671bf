#include "flow/flow_state.h"

#include "common/build_platform.h"
#include "common/clock.h"
#include "common/same_path.h"
#include "common/shell_link.h"
#include "common/utf8.h"
#include "common/version.h"
#include "game/folder.h"

#include <algorithm>

namespace kd::flow {

namespace {

constexpr std::size_t max_snapshot_names = 40;
constexpr double min_sample_seconds = 0.3;
constexpr std::int64_t max_speed_age_seconds = 2;

void take_speed_sample(FlowState& state, std::chrono::steady_clock::time_point now)
{
    state.speed_sample_at = now;
    state.speed_sample_bytes = state.downloaded;
}

void update_speed(FlowState& state)
{
    auto now = kd::clock().monotonic();
    // Starts over without a base, or when the count fell below it: the unsigned subtraction
    // further down would wrap to a huge number.
    if (!state.speed_sample_at || state.downloaded < state.speed_sample_bytes) {
        take_speed_sample(state, now);
        state.speed = 0;
        return;
    }
    double elapsed = std::chrono::duration<double>(now - *state.speed_sample_at).count();
    // The old sample stays, so the bytes of reports that come close together add up until the
    // interval is long enough.
    if (elapsed < min_sample_seconds)
        return;
    double rate = static_cast<double>(state.downloaded - state.speed_sample_bytes) / elapsed;
    // Smooths jumps: 1000 stored and 2000 measured give 1400. The first rate is taken whole, as
    // mixing it with zero would show too low a speed.
    state.speed = state.speed > 0 ? 0.6 * state.speed + 0.4 * rate : rate;
    take_speed_sample(state, now);
}

double shown_speed(const FlowState& state)
{
    if (!state.speed_sample_at)
        return 0;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(kd::clock().monotonic() - *state.speed_sample_at);
    // Without new reports the stored speed never falls, so an old one is shown as 0. Whole seconds
    // are compared, so this begins at 3 seconds.
    return age.count() <= max_speed_age_seconds ? state.speed : 0;
}

} // namespace

FlowState new_flow_state()
{
    return FlowState{};
}

Guarded<FlowState>& flow_state()
{
    // Leaked on purpose: detached operation and game threads may still take it while the process exits.
    static auto* state = new Guarded<FlowState>(new_flow_state());
    return *state;
}

void set_stage(FlowState& state, std::string_view word)
{
    // Logging only changes keeps repeated reports of one stage from pushing older events out of
    // the ring.
    if (word != state.stage)
        log_flow_event(state, word);
    state.stage = word;
    state.serial += 1;
}

// Operation 3 in the download stage at 5 of 20 gives the Unix time, then "#3 download 5/20 " and
// the message, which may be empty.
void log_flow_event(FlowState& state, std::string_view word)
{
    std::string line = std::to_string(game::unix_now());
    line += " #";
    line += std::to_string(state.operation);
    line += ' ';
    line += word;
    line += ' ';
    line += std::to_string(state.n);
    line += '/';
    line += std::to_string(state.total);
    line += ' ';
    line += state.message;
    if (state.log_lines.size() >= max_log_lines)
        state.log_lines.pop_front();
    state.log_lines.push_back(std::move(line));
}

void report_progress(FlowState& state, std::string_view word, std::uint64_t n, std::uint64_t total,
                     std::string_view current)
{
    // Set before set_stage, so a line logged for a new stage shows the new counters.
    state.n = n;
    state.total = total;
    set_stage(state, word);
    if (word == stages::download) {
        update_speed(state);
    } else {
        // Outside the download stage there is no rate, and the next download must not measure from
        // an old sample.
        state.speed_sample_at.reset();
        state.speed = 0;
    }
    state.current = current;
    // The floor of 1 avoids dividing by zero: 0 of 0 gives 0, and 5 of 20 gives 0.25.
    state.fraction = static_cast<double>(n) / static_cast<double>(std::max<std::uint64_t>(total, 1));
}

void report_progress(std::string_view word, std::uint64_t n, std::uint64_t total, std::string_view current)
{
    auto held = flow_state().lock();
    report_progress(*held, word, n, total, current);
}

void add_downloaded_bytes(std::uint64_t count)
{
    auto held = flow_state().lock();
    held->downloaded += count;
}

bool can_play(const FlowState& state)
{
    return !state.busy && (state.stage == stages::installed || state.stage == stages::ready)
        && !shell::site_maintenance_active() && !shell::launcher_required() && !shell::launcher_applying();
}

ClientState build_client_state(const FlowState& state)
{
    // The JSON writer throws on ill-formed UTF-8, which would fail the command; every text that may
    // come from the file system or a catalog is made well-formed first.
    auto names = nlohmann::json::array();
    for (std::size_t i = 0; i < state.plan.names.size() && i < max_snapshot_names; ++i)
        names.push_back(utf8_lossy(state.plan.names[i]));
    ClientState snapshot = {
        {"busy", state.busy},
        {"bytes", state.plan.bytes},
        {"changed", state.plan.changed},
        {"current", utf8_lossy(state.current)},
        {"files", state.plan.files},
        {"fraction", state.fraction},
        {"gamePid", nullptr},
        {"initial", state.plan.initial},
        {"message", utf8_lossy(state.message)},
        {"missing", state.plan.missing},
        {"n", state.n},
        {"names", std::move(names)},
        {"online", !state.server_address.empty()},
        {"pending", state.plan.pending},
        {"requiredSpace", state.plan.required_space},
        {"root", utf8_lossy(path_utf8(state.root))},
        {"serial", state.serial},
        {"speed", shown_speed(state)},
        {"state", state.paused ? std::string("paused") : utf8_lossy(state.stage)},
        {"total", state.total},
    };
    if (state.game_pid)
        snapshot["gamePid"] = *state.game_pid;
    return snapshot;
}

std::string build_diagnostics_report(const FlowState& state)
{
    std::string text(product_name);
    text += ' ';
    text += program_version;
    text += " | ";
    text += platform_name;
    text += "\r\nUnix time #operation stage progress code\r\n";
    for (std::size_t i = 0; i < state.log_lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += state.log_lines[i];
    }
    text += "\r\n";
    return text;
}

} // namespace kd::flow
