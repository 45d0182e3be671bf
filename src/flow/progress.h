#pragma once

#include "common/result.h"

#include <cstdint>
#include <string_view>

namespace kd::flow {

// The one interface through which long work (the update transaction, the blob transfer, the mod switch)
// reports progress and yields to pause and cancel. The flow passes flow_progress(); tests of those
// modules pass their own.
class Progress {
public:
    virtual ~Progress() = default;

    // A stage word ("checking", "download", "verify", "apply"), the step n of total, and the text of the
    // current item (a file name or a label). Short; does no input or output.
    virtual void report(std::string_view stage, std::uint64_t n, std::uint64_t total, std::string_view current) = 0;
    // Bytes received by the running operation (every chunk written).
    virtual void add_downloaded_bytes(std::uint64_t count) = 0;
    // The pause/cancel gate: returns while not paused, blocks while paused, and fails with `cancelled`
    // once a cancel was accepted. Called wherever the work may stop; safe from several threads.
    virtual Status wait_if_paused() = 0;
};

// The progress bound to the process-wide flow state (report_progress, add_downloaded_bytes and
// wait_if_paused of the flow). Stateless; lives for the whole process.
Progress& flow_progress();

} // namespace kd::flow
