#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The runtime of the asynchronous commands. Every task runs on a worker of one elastic pool: a task
// that finds no idle worker gets a new one, so a task that blocks (a dialog the player leaves open, a
// package download of ten minutes) never delays another; a worker left idle for a while ends. Nothing
// limits how many tasks run at once.
namespace kd::app {

// Runs task on a pool worker, later. An exception leaving the task is caught and dropped. False when
// no worker thread could be had (the task is then dropped unrun).
bool spawn_task(std::function<void()> task);

// The blocking work of a task, run on the task's own worker: its result, or none when the work ended
// abnormally (an exception left it, a poisoned lock among them).
template<typename Work>
auto run_blocking(Work&& work) -> std::optional<std::invoke_result_t<Work>>
{
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return std::nullopt;
    }
}

// For tests: how long an idle worker waits for another task before it ends, and how many workers exist.
void set_idle_linger(std::chrono::milliseconds linger);
std::size_t pool_workers();

} // namespace kd::app
