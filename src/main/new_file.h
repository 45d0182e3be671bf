#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <string_view>

namespace kd::app {

// Creates the file as a new one (anything at the path fails), writes the bytes, flushes them to the disk
// and closes it. On a failure after the file was made, the file is removed again, so no half-written
// file stays. The platform's keys (`disk`) with their detail.
Status write_new_file(const platform::Path& path, std::string_view bytes);

} // namespace kd::app
