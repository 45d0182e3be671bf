#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

// Reading and replacing the game client's system/Option.ini.
namespace kd::options {

// The file's bytes, at most one byte more than the editor accepts (so that it can refuse a longer file);
// empty when the file does not exist. The keys of probe_path and open_file_read, or `disk` for a read
// failure.
Result<std::string> read_option_ini(const platform::Path& path);

// Replaces root/system/Option.ini with new_bytes. The old bytes go to .kestrova-update/option-<t>.bak and
// the new ones to option-<t>.tmp (t: nanoseconds since 1970), each created new and flushed; `disk` when
// either cannot be written (a file written before stays). Unless the target still holds exactly
// old_bytes the answer is `changedPlan` and the target is left alone (both copies stay). `locked` when
// the temporary cannot replace the target. The backup is never removed here.
Status write_option_ini(const platform::Path& root, std::string_view old_bytes, std::string_view new_bytes);

} // namespace kd::options
