#pragma once

// The X display as the tests see it from outside the launcher: its top-level windows, their state and
// pixels, and the close request a window manager would send. Kept apart because Xlib's macros (Status,
// None, Bool) clash with other names.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace kd::e2e {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window's pixels, 8-bit RGB, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint32_t pixel(int x, int y) const; // 0xRRGGBB
    // The share of pixels equal to `colour` (0xRRGGBB), from 0 to 1.
    double share_of(std::uint32_t colour) const;
    // The share of pixels with a channel at `level` or above.
    double share_brighter(std::uint8_t level) const;
    // Written as PNG (through a PPM and ImageMagick's convert); false on failure.
    bool write_png(const std::filesystem::path& path) const;
};

class XSession {
public:
    XSession(); // the display of $DISPLAY
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return m_display != nullptr; }
    // The connection's descriptor, readable when the server sent an event (maps and unmaps of top-level
    // windows are selected); drain() reads them.
    int descriptor() const;
    void drain();

    // The first window anywhere in the tree whose _NET_WM_PID, WM_NAME and WM_CLASS instance match.
    std::optional<unsigned long> find_window(pid_t pid, const std::string& name, const std::string& instance);
    bool viewable(unsigned long window);
    // The window's place on the screen and its size.
    std::optional<Box> geometry(unsigned long window);
    // The WM_DELETE_WINDOW message a window manager sends when the user closes a window.
    bool request_close(unsigned long window);
    // An XEmbed notification area owns the system tray selection.
    bool tray_selection_owned();
    std::optional<Image> capture(unsigned long window);

private:
    Display* m_display = nullptr;
};

} // namespace kd::e2e
