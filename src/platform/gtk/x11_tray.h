#pragma once

typedef struct _GdkDisplay GdkDisplay;

// Kept apart because Xlib's macros (Status, None, Bool) clash with the launcher's names.
namespace kd::platform {

// On an X11 display: some client owns the system tray selection of the default screen (an XEmbed
// notification area). False on other displays.
bool x11_tray_selection_owned(GdkDisplay* display);

} // namespace kd::platform
