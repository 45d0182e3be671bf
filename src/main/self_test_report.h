#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>

// The self-test report: one JSON file in the temporary folder, written whole by whoever writes last.
namespace kd::app {

// The temporary folder joined with "KestrovaDrulk-1.0.3-test.json"; `disk` when the temporary folder
// cannot be had.
Result<std::filesystem::path> self_test_report_path();

// Writes the value as compact JSON (no spaces or line breaks; text that is not valid UTF-8 is written
// with U+FFFD) over the report. The text goes to a new file of a unique name in the temporary folder,
// is flushed and is then renamed over the report, so concurrent writers never interleave (the last
// rename wins), a reader never sees half a report, and a link planted at the report's path is replaced,
// never written through. Any thread may call it. Fails with `disk`, leaving no temporary file behind.
Status write_self_test_report(const nlohmann::json& report);

} // namespace kd::app
