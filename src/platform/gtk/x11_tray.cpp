/*
 * Detects a notification area by asking the X server for a selection's owner, afresh on each call.
 */
#include "platform/gtk/x11_tray.h"

#include <gdk/gdkx.h>

#include <string>

namespace kd::platform {

bool x11_tray_selection_owned(GdkDisplay* display)
{
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // Each screen has its own selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

} // namespace kd::platform
