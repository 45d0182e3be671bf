#pragma once

#include "common/result.h"
#include "platform/web_view.h"
#include "platform/windows/web_runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct HWND__; // the system's window handle type, without its headers

// The page's view on Windows: a WebView2 controller filling the client area of a window of the shell,
// created from the runtime found at start-up (web_runtime.h). The page is served from memory on its own
// origin, which never reaches the network; it reaches native code only through the bridge (web messages,
// one answer per call, a rejection as one plain string), may go nowhere but its origin, and opens no
// window. Everything here runs on the thread of the window's message loop (the main thread); only a
// BridgeReply may be answered from any thread.
namespace kd::platform {

// The page's origin on Windows. The runtime serves no scheme of our own without registering it at start-up,
// so the page lives on an https host that the view answers itself and that no name service resolves (the
// .invalid domain is reserved for that): a request the view does not answer fails instead of reaching a
// network or a local server.
inline constexpr std::string_view default_web_view_origin = "https://kd.invalid";

struct WindowsWebViewSpec {
    std::string page;                             // loaded first, relative to the origin: "index.html"
    std::uint8_t background[4] = {0, 0, 0, 0xff}; // red, green, blue, alpha: the view's before the page paints
    // Run at the start of every document of the main frame, in this order, after the bridge.
    std::vector<std::string> start_scripts;
    // The runtime's user data folder (stored data, caches).
    Path data_folder;
    PageHandlers handlers;
    std::string origin = std::string(default_web_view_origin); // scheme and host, no trailing separator
};

class WindowsWebView {
public:
    virtual ~WindowsWebView() = default;
    // Fits the view to its window's client area: after WM_SIZE and WM_DPICHANGED.
    virtual void fit() = 0;
    // Runs a script in the page's main frame (kdTray and the like); fails when the view is gone.
    virtual Status run_script(const std::string& script) = 0;
};

// Starts creating the runtime's environment and the view in the window's client area, then loads the page.
// `done` runs once, on the main thread's message loop: with the view, or with the failure (key `disk`).
using WebViewCreated = std::function<void(Result<std::unique_ptr<WindowsWebView>>)>;
void create_web_view(HWND__* window, const WebRuntime& runtime, WindowsWebViewSpec spec, WebViewCreated done);

// The bridge's start script over the runtime's web messages.
std::string web_message_bridge_script();

} // namespace kd::platform
