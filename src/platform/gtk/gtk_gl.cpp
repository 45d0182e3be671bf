#include "platform/gtk/gtk_gl.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kd::platform {

namespace {

bool contains_folded(std::string_view text, std::string_view word)
{
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    }) != text.end();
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

bool software_gl()
{
    static const bool software = [] {
        auto renderer = display_gl_renderer();
        return !renderer || is_software_renderer(*renderer);
    }();
    return software;
}

} // namespace kd::platform
