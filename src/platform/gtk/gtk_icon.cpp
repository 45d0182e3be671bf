#include "platform/gtk/gtk_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <array>
#include <climits>

namespace kd::platform {

namespace {

constexpr std::array<int, 8> sizes{16, 22, 24, 32, 48, 64, 128, 256};

GdkPixbuf* read_png(std::string_view png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture)
        g_object_ref(picture);
    g_object_unref(loader);
    return picture;
}

// Scaled with the filter that keeps the mark's thin rings at small sizes.
GdkPixbuf* scaled(GdkPixbuf* picture, int size)
{
    if (gdk_pixbuf_get_width(picture) == size && gdk_pixbuf_get_height(picture) == size)
        return GDK_PIXBUF(g_object_ref(picture));
    return gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_HYPER);
}

} // namespace

std::span<const int> program_icon_sizes()
{
    return sizes;
}

bool set_program_icon(GtkWindow* window, std::string_view png)
{
    GdkPixbuf* picture = read_png(png);
    if (!picture)
        return false;
    GList* icons = nullptr;
    for (int size : sizes)
        if (GdkPixbuf* icon = scaled(picture, size))
            icons = g_list_append(icons, icon);
    g_object_unref(picture);
    if (window)
        gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    return true;
}

GdkPixbuf* icon_at_size(GtkWindow* window, int size)
{
    GList* icons = window ? gtk_window_get_icon_list(window) : nullptr;
    if (!icons)
        icons = gtk_window_get_default_icon_list();
    GdkPixbuf* best = nullptr;
    int best_width = 0;
    for (GList* at = icons; at; at = at->next) {
        auto* icon = GDK_PIXBUF(at->data);
        const int width = gdk_pixbuf_get_width(icon);
        const bool fits = width >= size;
        const bool better = !best || (fits && (best_width < size || width < best_width))
                            || (!fits && best_width < size && width > best_width);
        if (better) {
            best = icon;
            best_width = width;
        }
    }
    GdkPixbuf* answer = best ? scaled(best, size) : nullptr;
    g_list_free(icons);
    return answer;
}

bool write_icon_theme(GtkWindow* window, const std::filesystem::path& folder, const std::string& name)
{
    bool written = true;
    for (int size : sizes) {
        GdkPixbuf* icon = icon_at_size(window, size);
        if (!icon)
            return false;
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        const auto apps = folder / "hicolor" / dimensions / "apps";
        written = written && g_mkdir_with_parents(apps.c_str(), 0700) == 0
                  && gdk_pixbuf_save(icon, (apps / (name + ".png")).c_str(), "png", nullptr, nullptr);
        if (size == sizes.back())
            written = written && gdk_pixbuf_save(icon, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr);
        g_object_unref(icon);
    }
    return written;
}

} // namespace kd::platform
