#pragma once

#include "main/command_reply.h"
#include "platform/platform.h"

#include <string>
#include <vector>

// Where a game client may already be: the folders offered to the player as game roots.
namespace kd::app {

// The program folder, its "Client", "Lineage II" and "Kestrova Drulk" folders and its parent (when the
// program's path is known), then five folders below the user's profile folder (when it is known).
std::vector<platform::Path> client_place_candidates();

// The candidates, in order, that pass the strict root check, whose canonical form was not seen before,
// that hold a valid game folder and are valid text; each as given, not in its canonical form.
std::vector<std::string> filter_client_places(const std::vector<platform::Path>& candidates);

// The filtered candidates; [] in self-test.
Reply client_places();

// Self-test refuses with `test`. Opens the flow's root in the file manager while holding the folder
// open: the root check's key, `noGame` when the folder does not exist, `disk` when it cannot be shown.
Reply open_client();

} // namespace kd::app
