#pragma once

#include "common/result.h"
#include "main/command_reply.h"

#include <string>

// Starting the launcher with the user's session: one autostart entry whose data starts the running
// program with "--tray".
namespace kd::app {

// The longest data, in UTF-16 units, that the entry may hold (its buffer is 260 units with the NUL).
inline constexpr std::size_t max_autostart_units = 259;

// The entry's data for the running program. Fails with the message of the failure to learn the
// program's path, the desktop's sentence for a path it could not start from an entry, or "Path too long"
// when the data would be 260 UTF-16 units or more.
Result<std::string> autostart_command_line();

// The entry exists with exactly the expected data; any failure reads as false.
bool autostart_enabled();

// Self-test refuses ("Autostart disabled in test") without touching the entry. Writes or removes the
// entry only when the asked state differs; "Windows error N" when the status N is not success, or 0
// when the entry did not follow (an entry written is then removed again). Answers the state now in force.
Reply autostart(bool enable);

} // namespace kd::app
