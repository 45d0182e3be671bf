#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kd::updater {

// Reads from the file's current position until its end or until `limit` bytes are held, whichever comes
// first; a read failure gives `disk`. Callers that refuse a longer file ask for one byte more than they
// accept and test the length.
Result<std::string> read_at_most(platform::File& file, std::size_t limit);

// The whole file at path through open_file_read, or none when it holds more than `limit` bytes.
// Failures: the keys of open_file_read (absent gives `disk`), `disk` for a read failure.
Result<std::optional<std::string>> read_small_file(const platform::Path& path, std::size_t limit);

} // namespace kd::updater
