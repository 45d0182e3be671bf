#pragma once

#include "common/result.h"
#include "platform/platform.h"

#include <array>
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
// The folders and the executable stay open from their check to the start, which runs the bytes checked
// through that open file even when another file has taken its name meanwhile.
Result<platform::Process> game_launch(const platform::Path& root);

// Starts the open executable, the very file that was checked, with no arguments in the working folder:
// `gameRead` (access denied), `elevation`, `gameDll623` or `gameStart`. A failure also writes one line
// beginning "L2.exe OS error " to standard error.
Result<platform::Process> game_start_process(const platform::File& executable, const platform::Path& working_dir);

// Whether the open file, read from its start, is the expected game executable: `gameRead` when it cannot be
// read, `gameMismatch` for another length or digest.
Status game_exe_hash_check(platform::File& executable);

// Whether the root has a real folder system holding every required file.
bool game_folder_valid(const platform::Path& root);

// Whether a running process's image is the root's system/L2.exe (final paths compared, letter case ignored).
bool game_running(const platform::Path& root);

} // namespace kd::game
