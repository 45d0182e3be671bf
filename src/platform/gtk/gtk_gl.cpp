#include "platform/gtk/gtk_gl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

// Last: Xlib's macros (None, Status, ...) stay out of every header above.
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace kd::platform {

namespace {

bool contains_folded(std::string_view text, std::string_view word)
{
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    }) != text.end();
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

// What the early probe found, and on which display.
struct EarlyAnswer {
    std::string display; // as the X library names it
    std::optional<std::string> renderer;
};

// The early probe, while its answer has not been taken. Main thread only.
std::optional<std::future<EarlyAnswer>>& early_probe()
{
    static std::optional<std::future<EarlyAnswer>> probe;
    return probe;
}

// The early probe's renderer, when it found one on the display GDK opened.
std::optional<std::string> early_renderer()
{
    auto& probe = early_probe();
    if (!probe)
        return std::nullopt;
    EarlyAnswer answer = probe->get();
    probe.reset();
    GdkDisplay* display = gdk_display_get_default();
    // GDK may have chosen another backend (Wayland) or been handed another display.
    if (!display || !GDK_IS_X11_DISPLAY(display) || answer.display != gdk_display_get_name(display))
        return std::nullopt;
    return std::move(answer.renderer);
}

std::optional<std::string> glx_renderer(Display* x)
{
    int error_base = 0;
    int event_base = 0;
    if (!glXQueryExtension(x, &error_base, &event_base))
        return std::nullopt;
    const int screen = DefaultScreen(x);
    // The kind of context GDK makes: double-buffered RGBA drawn to a window.
    static constexpr int wanted[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_X_RENDERABLE, True, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    std::unique_ptr<GLXFBConfig, XFreer> configs(glXChooseFBConfig(x, screen, wanted, &count));
    if (!configs || count < 1)
        return std::nullopt;
    const GLXFBConfig config = configs.get()[0];
    std::unique_ptr<XVisualInfo, XFreer> visual(glXGetVisualFromFBConfig(x, config));
    if (!visual)
        return std::nullopt;

    // A context needs a drawable of its visual; an unmapped 1x1 window costs next to nothing.
    const Window root = RootWindow(x, screen);
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(x, root, visual->visual, AllocNone);
    const Window window = XCreateWindow(x, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                        CWColormap | CWBorderPixel, &attributes);
    std::optional<std::string> renderer;
    if (GLXContext context = glXCreateNewContext(x, config, GLX_RGBA_TYPE, nullptr, True)) {
        if (glXMakeCurrent(x, window, context)) {
            if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                renderer = name;
            glXMakeCurrent(x, None, nullptr);
        }
        glXDestroyContext(x, context);
    }
    XDestroyWindow(x, window);
    XFreeColormap(x, attributes.colormap);
    return renderer;
}

} // namespace

bool is_software_renderer(std::string_view renderer)
{
    static constexpr std::array<std::string_view, 7> names = {"llvmpipe", "softpipe", "swiftshader", "lavapipe",
        "basic render driver", "software rasterizer", "software renderer"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return contains_folded(renderer, name); });
}

std::optional<std::string> display_gl_renderer()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    // A context needs a window of the display; an unmapped one costs next to nothing.
    GdkWindowAttr attributes{};
    attributes.width = attributes.height = 1;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
    if (!window)
        return std::nullopt;
    std::optional<std::string> renderer;
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(window, &error);
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            renderer = name;
        gdk_gl_context_clear_current();
    }
    if (error)
        g_error_free(error);
    if (context)
        g_object_unref(context);
    gdk_window_destroy(window);
    return renderer;
}

std::optional<std::string> x_display_gl_renderer(const std::string& display_name)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name.c_str()));
    if (!display)
        return std::nullopt;
    return glx_renderer(display.get());
}

void start_gl_probe()
{
    const char* name = std::getenv("DISPLAY");
    if (early_probe() || !name || !*name || std::getenv("GDK_GL"))
        return;
    try {
        early_probe() = std::async(std::launch::async, [name = std::string(name)] {
            EarlyAnswer answer;
            std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.c_str()));
            if (!display)
                return answer;
            answer.display = XDisplayString(display.get());
            answer.renderer = glx_renderer(display.get());
            return answer;
        });
    } catch (const std::system_error&) {
        // No thread: software_gl() asks GDK as it would have.
    }
}

bool software_gl()
{
    static const bool software = [] {
        auto renderer = early_renderer();
        if (!renderer)
            renderer = display_gl_renderer();
        return !renderer || is_software_renderer(*renderer);
    }();
    return software;
}

} // namespace kd::platform
