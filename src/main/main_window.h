#pragma once

#include "common/result.h"
#include "common/url.h"
#include "platform/desktop.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The launcher's one window: what it is built with, where its page may go, the interface watchdog
// that makes sure it becomes visible, and the rule that decides what a close request does. The window
// itself is built by the shell's platform side (a WindowBuilder); everything decided here is plain data
// and calls on the desktop.
namespace kd::app {

// The page's origin: kd://localhost on Linux; on Windows https://kd.invalid, a host the web view answers
// itself and no name service resolves (its runtime has no scheme of our own). Nothing else is ever loaded in
// the window.
#ifdef _WIN32
inline constexpr std::string_view page_scheme = "https";
inline constexpr std::string_view page_host = "kd.invalid";
#else
inline constexpr std::string_view page_scheme = "kd";
inline constexpr std::string_view page_host = "localhost";
#endif

// The profile folder of the web view in self-test, in the private temporary folder.
inline constexpr std::string_view self_test_profile = "kd-qa-profile080";

struct MainWindowSpec {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Kestrova Drulk";
    int width = 1240; // inner size, logical pixels; the first layout sets the real size
    int height = 748;
    bool centred = true;
    bool decorated = false; // the page draws its own title bar, drag area and buttons
    bool resizable = false;
    bool maximizable = false;
    bool visible = false; // shown by the first layout or by the interface watchdog
    std::uint8_t background[4] = {0x0e, 0x0c, 0x0e, 0xff}; // window and web view
    // Run at the start of every document, in this order, before the page's own scripts (the bridge
    // goes before all of them).
    std::vector<std::string> start_scripts;
    // The web view's data folder; none: the shell's default.
    std::optional<std::filesystem::path> data_folder;
    // Self-test keeps its window off the display, yet painting: a hidden page gets no animation frames.
    bool offscreen = false;
};

// The self-test hero: the first argument (the program path included) that is one of the nine codes
// other than "MFighter"; "MFighter" when none is.
std::string_view character_code(const std::vector<std::string>& arguments);
// The self-test frame rate: the first argument that is "15" or "60"; "30" when none is.
std::string_view frame_rate(const std::vector<std::string>& arguments);

// The page-side self-test watchdog: phase "init", the latest page error kept, and after 35 s (630 s
// online) the stall report through finish_test.
extern const std::string_view self_test_watchdog_script;

// The start scripts for that mode and command line: the mode and renderer globals; in self-test also
// the test parameters and the page-side watchdog.
std::vector<std::string> start_scripts(bool self_test, const std::vector<std::string>& arguments);

// Added after the start scripts by a shell that finds the display's GL drawn by the processor: the page
// then draws its hero with its own renderer, as with "--software".
inline constexpr std::string_view software_renderer_script = "window.__KD_SOFTWARE__=true;";

// Everything the window is built with, from the process command line. Fails (`disk`) in self-test when
// the temporary folder cannot be had.
Result<MainWindowSpec> main_window_spec(bool self_test);

// Whether the view may go to the address: only the page's own origin (scheme kd, host localhost, no
// port). Every other address, and text that is no address, is refused.
bool allow_navigation(const Url& address);
bool allow_navigation(std::string_view address);

// How long the interface watchdog waits before it acts.
std::chrono::seconds ui_watchdog_delay(bool self_test, bool online);

// Body of the interface-watchdog thread; reaches the window only by tasks handed to the main thread.
// After the delay: in self-test writes {"error":"UI timeout"} as the report and asks the window to
// close; otherwise shows the window unless the interface revealed it, or it is visible or minimised.
void ui_watchdog(platform::Desktop& window, bool self_test);

// The close rule, with the tray's hide: refuse while the launcher's update is applied; let the close go
// ahead in self-test, after Exit in the tray menu or without close-to-tray; else hide to the tray and
// refuse unless hiding failed. Answers whether the window may close.
bool close_allowed(bool self_test, const std::function<bool()>& hide_to_tray);
// The close rule of the main window (with tray::hide_to_tray). Main thread.
bool on_main_window_event(bool self_test);

// Builds the window the platform way; fails when the window cannot be built.
using WindowBuilder = std::function<Status(const MainWindowSpec&)>;

// The shell's setup hook, on the main thread once the loop runs: builds the window, hands it to the tray
// with the close rule, starts the interface watchdog. Any failure is fatal to the shell.
Status build_main_window(bool self_test, const WindowBuilder& build);

} // namespace kd::app
