#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kd::transaction {

// Only this much of a marker is read; the rest never decides anything.
inline constexpr std::size_t marker_read_limit = 128;

// "<sequence> <digest>", no line end.
std::string marker_text(std::uint64_t sequence, std::string_view digest);

// Refuses a catalog older than, or different from, what the `installed` and `pending` markers of the
// working folder record: `rollback` for a higher sequence, the same sequence with another digest, or a
// malformed marker; the keys of probe_path and open_file_read, or `disk` for a read failure. Absent
// markers pass.
Status check_markers(const platform::Path& working_dir, std::uint64_t sequence, std::string_view digest);

} // namespace kd::transaction
