#pragma once

#include "common/guarded.h"
#include "flow/plan.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kd::flow {

// Stage words: the only values FlowState::stage takes ("paused" is never a stage; the snapshot shows it
// while the paused flag is set).
namespace stages {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view connect = "connect";
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view download = "download";
inline constexpr std::string_view verify = "verify";
inline constexpr std::string_view apply = "apply";
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view launch = "launch";
inline constexpr std::string_view running = "running";
inline constexpr std::string_view no_game = "noGame";
inline constexpr std::string_view game_error = "gameError";
inline constexpr std::string_view error = "error";
} // namespace stages

inline constexpr std::size_t max_log_lines = 96;

// The one process-wide record of what the launcher does with the game client.
struct FlowState {
    std::deque<std::string> log_lines;   // diagnostics ring, oldest first, at most max_log_lines
    std::filesystem::path root;          // game root in use
    std::string server_address;          // base address of the update host; empty = offline
    std::string current;                 // text of the latest progress report
    Plan plan;                           // result of the last successful operation
    std::optional<std::uint32_t> game_pid;
    std::optional<std::chrono::steady_clock::time_point> speed_sample_at;
    std::uint64_t speed_sample_bytes = 0; // `downloaded` at the sample
    std::string stage;                   // a stage word; empty until the first action
    std::string message;                 // text key of the last failure; empty when none
    double fraction = 0;                 // progress of the stage, 0..1
    std::uint64_t serial = 0;            // rises with every stage set and accepted pause/resume/cancel
    std::uint64_t operation = 0;         // rises with every started operation and launch
    std::uint64_t n = 0;
    std::uint64_t total = 0;
    double speed = 0;                    // smoothed download rate, bytes per second
    std::uint64_t downloaded = 0;        // bytes received by the running operation
    bool busy = false;                   // an operation, a launch or a running game holds the flow
    bool paused = false;
    bool cancel_requested = false;       // the next pass through the gate fails with `cancelled`
    // One-shot flags set by the flow, read and cleared only by the tray thread.
    bool update_installed = false;
    bool game_started = false;
    bool game_exited = false;
};

// The snapshot that the client_flow and switch_mod commands answer: a JSON object whose keys are in
// ascending byte order.
using ClientState = nlohmann::json;

FlowState new_flow_state();

// The process-wide flow state, created on first use and never destroyed (detached threads may use it
// until the process ends).
//
// Locking: every reader and writer holds the lock for the whole of its step and keeps the step short
// (no file, network or process work, no waiting):
//
//     {
//         auto held = flow::flow_state().lock();   // throws LockPoisoned once a holder failed
//         if (held->busy) ...
//     }
//
// A holder that leaves by an exception poisons the lock for the rest of the process; lock() then throws
// LockPoisoned at once in every thread. Do not catch it to carry on with the state: let it end the worker
// thread, or turn it into the command's fallback answer. The lock is not recursive: the functions below
// that take a FlowState& run under the caller's hold; report_progress(word, ...), add_downloaded_bytes
// and wait_if_paused take it themselves and must not be called while holding it.
//
// Lock order: a transfer's progress lock, then this lock, then the site state's lock (through
// can_play). Nothing that holds this lock waits for a transfer's progress lock.
Guarded<FlowState>& flow_state();

// Sets the stage: logs a line when the word differs from the stage, and raises the serial always.
// Caller holds the lock.
void set_stage(FlowState& state, std::string_view word);

// Appends one diagnostics line for the word (the oldest line goes once the ring is full). Caller holds
// the lock.
void log_flow_event(FlowState& state, std::string_view word);

// A progress report: step, total, stage word, speed estimate (for "download"), current text and
// fraction. The first form runs under the caller's hold; the second takes the lock itself.
void report_progress(FlowState& state, std::string_view word, std::uint64_t n, std::uint64_t total,
                     std::string_view current);
void report_progress(std::string_view word, std::uint64_t n, std::uint64_t total, std::string_view current);

// Adds received bytes to the running operation's count. Takes the lock itself.
void add_downloaded_bytes(std::uint64_t count);

// The game may be started: not busy, stage installed or ready, no site maintenance, no launcher update
// required or being applied. Caller holds the lock (the site answer takes the site state lock).
bool can_play(const FlowState& state);

// The snapshot of the state. Texts that are not valid UTF-8 (root, current, names) are shown with
// U+FFFD. Caller holds the lock.
ClientState build_client_state(const FlowState& state);

// The text of the diagnostics report: two header lines and the ring, CR LF after each line. Caller holds
// the lock.
std::string build_diagnostics_report(const FlowState& state);

} // namespace kd::flow
