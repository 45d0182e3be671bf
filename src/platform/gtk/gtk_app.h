#pragma once

#include "common/result.h"
#include "platform/gtk/gtk_desktop.h"

#include <filesystem>
#include <functional>

// The GTK main loop of the program: started on the thread that runs main(), which is the main thread
// from then on.
namespace kd::platform {

// Starts GTK on the calling thread. Fails (`disk`) when there is no display.
Status start_gtk();

// The program's own windows and popups (dialogs, the page's drop-down lists, the tray menu) take the
// dark variant of the theme. Switching loads the theme again: the program asks once its page is loading.
void prefer_dark_theme();

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path user_data_folder();

// Runs the main loop until the desktop's exit_application(code), or until its main window is destroyed
// (code 0). `ready` runs once, from the loop; when it fails the loop ends and the failure is answered.
Result<int> run_main_loop(GtkDesktop& desktop, std::function<Status()> ready);

// Makes the window the desktop's main window; its destruction ends the loop with code 0. Main thread.
void adopt_main_window(GtkDesktop& desktop, GtkWindow* window);

} // namespace kd::platform
