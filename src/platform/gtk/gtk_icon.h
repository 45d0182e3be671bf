#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkPixbuf GdkPixbuf;

// The program's icon in the sizes that window managers, task bars and panels ask for, made from one
// picture (the launcher's mark). Main thread.
namespace kd::platform {

// Square sizes, smallest first.
std::span<const int> program_icon_sizes();

// Gives the window the icon (its _NET_WM_ICON) in every size, and makes it the default of windows made
// later (the dialogs). False when the PNG cannot be read; the window then keeps what it had.
bool set_program_icon(GtkWindow* window, std::string_view png);

// A new reference to the window's icon at size × size: the smallest of its icons that is at least that
// large, scaled down when larger; else the largest, scaled up. nullptr when the window has no icon.
GdkPixbuf* icon_at_size(GtkWindow* window, int size);

// Writes the window's icons into folder as an icon theme (folder/hicolor/NxN/apps/<name>.png, and
// folder/<name>.png), for panels that take an icon by name and a theme path. False when the window has
// no icon or a file cannot be written.
bool write_icon_theme(GtkWindow* window, const std::filesystem::path& folder, const std::string& name);

} // namespace kd::platform
