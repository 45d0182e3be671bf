#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <array>
#include <optional>
#include <string_view>

// Starting the game client system/L2.exe of a game root, after a fixed series of checks, and telling whether
// the game of a root runs already.
namespace kd::game {

// The files that folder system of a root must hold, in the order they are tested.
inline constexpr std::array<std::string_view, 5> required_client_files{
    "L2.exe", "l2.ini", "Core.dll", "Engine.dll", "nwindow.dll"};

// The expected game executable is exactly this long.
inline constexpr std::uint64_t game_exe_size = 262'144;

// Checks the root and its client, then starts system/L2.exe in folder system: the started process, owned
// by the caller, who waits for it. The first failing check answers: `gameStart` in self-test mode; a key of
// validate_root; `noGame` without root or system folder or a required file; `changedPlan` while an update is
// pending; `gameRead` or `gameMismatch` for the executable; `alreadyRunning`; a key of game_start_process.
// The folders and the executable stay open from their check to the start, and the start runs only the bytes
// checked: a native program starts from that open file even when another file has taken its name meanwhile;
// a Windows program starts through Wine under its real path, and only when that path names the open file
// before the start and once Wine holds it, and the file is unchanged since before it was read (`gameStart`
// otherwise).
Result<platform::Process> game_launch(const platform::Path& root);

// Starts the open executable, the very file that was checked, with no arguments in the working folder:
// `gameRead` (access denied), `elevation`, `gameDll623` or `gameStart`. With `checked`, the attributes the
// file had when it was checked, the start is `gameStart` unless the file is still that file, unchanged. A
// failure also writes one line beginning "L2.exe OS error " to standard error.
Result<platform::Process> game_start_process(const platform::File& executable, const platform::Path& working_dir,
    std::optional<platform::FileInfo> checked = std::nullopt);

// Whether the open file, read from its start, is the expected game executable: `gameRead` when it cannot be
// read, `gameMismatch` for another length or digest.
Status game_exe_hash_check(platform::File& executable);

// Whether the root has a real folder system holding every required file.
bool game_folder_valid(const platform::Path& root);

// Whether a process other than the launcher has the root's system/L2.exe open or mapped (the same file, under
// whichever name and whatever the process is called). False when the file cannot be read.
bool game_running(const platform::Path& root);

} // namespace kd::game
