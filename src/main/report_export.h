#pragma once

#include "common/result.h"
#include "platform/desktop.h"

#include <optional>
#include <string>

// The blocking work of the two dialog commands. Both run on a task worker, never on the main thread.
namespace kd::app {

// The words of the two dialogs in the interface's language (`ui_language`).
platform::FolderDialog folder_dialog();
platform::SaveDialog report_save_dialog();

// The folder the player picked as text (what cannot be shown is U+FFFD); none when cancelled.
std::optional<std::string> pick_folder();

// Asks where to save the diagnostics report ("Kestrova-report.txt", filter "Text" for "txt") and writes
// text there as a new file, flushed. False when cancelled. `disk` when the name does not end in exactly
// ".txt", when anything exists at the path (the dialog refuses such a name itself) or when
// writing fails; a file this call created and could not finish is removed again.
Result<bool> report_export_task(const std::string& text);

} // namespace kd::app
