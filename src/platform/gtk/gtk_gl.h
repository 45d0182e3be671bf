#pragma once

#include <optional>
#include <string>
#include <string_view>

// What draws the display's GL. On a machine whose GL is drawn by the processor, WebKit's GL compositor
// and WebGL cost several cores while the page merely idles, so the shell turns both off there.
namespace kd::platform {

// Whether a GL_RENDERER text names a rasterizer that runs on the processor (Mesa's llvmpipe and softpipe,
// SwiftShader, ...). The same names the page's hero looks for.
bool is_software_renderer(std::string_view renderer);

// GL_RENDERER of a context on the default display; none when GL cannot be had there. Main thread, after
// GTK has started.
std::optional<std::string> display_gl_renderer();

// GL_RENDERER of a GLX context on the named X display, over a connection of its own; none when the
// display or its GL cannot be had. Any thread, GTK started or not.
std::optional<std::string> x_display_gl_renderer(const std::string& display_name);

// Starts asking the X display GTK is about to open (DISPLAY) for its GL on a thread of its own, so that
// software_gl() finds the answer ready instead of spending the probe on the way to the first page. Nothing
// starts without DISPLAY, or when GDK_GL overrides how GDK gets its GL. Main thread, before GTK starts;
// once.
void start_gl_probe();

// True when the display has no GL or its GL is a software rasterizer. Asked once; later calls answer
// the first result. Waits for the probe start_gl_probe() started and takes its answer when it had one
// from the very display GDK opened; otherwise asks GDK. Main thread, after GTK has started.
bool software_gl();

} // namespace kd::platform
