#pragma once

#include "platform/platform.h"

#include <chrono>
#include <string>

// One launcher per user: a second start hands over to the running launcher, which brings its window back.
namespace kd::app {

inline constexpr std::chrono::milliseconds reveal_poll_interval{100};

// The guard's name: the application identifier followed by ".open".
std::string single_instance_name();

enum class InstanceStart {
    first,       // this process holds the guard: start the watcher with the listener
    handed_over, // another launcher runs and has been signalled: end with code 0
    unguarded,   // the guard cannot be had: go on without one
};

struct InstanceOutcome {
    InstanceStart start = InstanceStart::unguarded;
    platform::Handle listener;
};

InstanceOutcome claim_single_instance();

// Body of the watcher thread, which owns the listener for the rest of the process. For each wake (every
// signal pending by then counts once): waits until the interface has revealed the window, looking every
// 100 ms, then posts restore_window() to the main thread; a failure to post is ignored. Ends when the
// listener can no longer be waited on.
void single_instance_watcher(platform::Handle listener);

} // namespace kd::app
