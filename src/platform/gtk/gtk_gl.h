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

// True when the display has no GL or its GL is a software rasterizer. Asked once; later calls answer
// the first result.
bool software_gl();

} // namespace kd::platform
