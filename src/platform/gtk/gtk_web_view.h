#pragma once

#include "common/result.h"
#include "platform/web_view.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

// A top-level window whose whole content is one WebKitGTK view showing a page of our own scheme. The
// page's origin is <scheme>://<host>, registered as secure and CORS-enabled so that module scripts and
// fetch() of the page's own files work. The page reaches native code only through the bridge: a
// document-start script, installed before every other start script, that defines
// window.__KD_INVOKE__(name, args) and the global invoke(name, args); each call answers a promise of
// the command's JSON answer or rejects with one plain string.
//
// The page can open no window: window.open answers null and a link with a target opens nothing.
//
// Everything here runs on the GTK main thread; only a BridgeReply may be answered from any thread.
namespace kd::platform {

struct WebWindowSpec {
    std::string scheme; // "kd"
    std::string host;   // "localhost"
    std::string page;   // loaded first, relative to the origin: "index.html"
    std::string label; // the window's role, which names it to the window manager
    std::string title;
    int width = 0; // inner size, logical pixels
    int height = 0;
    bool centred = true;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool visible = false;                          // shown at creation
    std::uint8_t background[4] = {0, 0, 0, 0xff}; // red, green, blue, alpha: window and view
    std::string icon_png; // the window's icon (and that of later windows), a PNG; empty: none
    // A window rendered in memory only (GtkOffscreenWindow): it paints and runs its page like a shown
    // window, yet never appears on the display.
    bool offscreen = false;
    // Whether WebKit may composite and draw the page with GL. Off where GL is drawn by the processor:
    // there the GL compositor costs far more than painting without it.
    bool accelerated = true;

    // Run at the start of every document of the main frame, in this order, after the bridge.
    std::vector<std::string> start_scripts;
    // Asked once, as the last step before the page starts loading, so that a slow answer (the display's
    // GL) is found while the view and its window are built: true makes the view paint as with accelerated
    // off and appends software_scripts to the start scripts. None: neither.
    std::function<bool()> software_paint;
    std::vector<std::string> software_scripts;
    // The web view's stored data (local storage) and caches.
    std::filesystem::path data_folder;

    // What the page is served and what it may reach.
    PageHandlers handlers;
};

struct WebWindow {
    GtkWindow* window = nullptr; // a top-level owned by GTK; destroying it ends the page
    WebKitWebView* view = nullptr;
};

// Builds the window with its view and starts loading the page. Fails (key `disk`) when the data folder
// cannot be made or the window cannot be built.
Result<WebWindow> build_web_window(WebWindowSpec spec);

// The bridge's start script for the script message handler of that name.
std::string bridge_script(std::string_view handler);

// Holds a window at width × height logical pixels (its size request and geometry hints), whatever its
// child's natural size, while GTK treats it as resizable; the user cannot resize it. A window built
// here that is not resizable is pinned; pinned again at each new size.
void pin_window_size(GtkWindow* window, int width, int height);
bool window_size_pinned(GtkWindow* window);

// The view of a window built here; nullptr for any other window.
WebKitWebView* web_view_of(GtkWindow* window);

} // namespace kd::platform
