#include "platform/gtk/gtk_tray_icon.h"

#include "platform/gtk/gtk_icon.h"
#include "platform/gtk/x11_tray.h"

#include "common/version.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <string>

// The status icon is GTK's XEmbed tray icon, which GTK 3 marks as deprecated; it is still the one way
// into an XEmbed notification area.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace kd::platform {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* fallback_icon_name = "application-x-executable";
constexpr const char* item_id_key = "kd-tray-item-id";

const std::string& identifier()
{
    static const std::string text(app_identifier);
    return text;
}

const std::string& title()
{
    static const std::string text(product_name);
    return text;
}

// Runs a handler of a C signal; nothing it throws may cross into GTK.
template<typename F>
void guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
    }
}

// A new reference to the picture of the icon at size × size: the window's own icon, else the
// application's default icon, else a plain square in the launcher's colour.
GdkPixbuf* icon_picture(GtkWindow* window, int size)
{
    if (GdkPixbuf* own = icon_at_size(window, size))
        return own;
    GdkPixbuf* plain = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (plain)
        gdk_pixbuf_fill(plain, 0xC89B3CFFu);
    return plain;
}

// The status icon's picture drawn for the size the notification area gives it, not scaled there.
gboolean on_status_size(GtkStatusIcon* icon, gint size, gpointer self)
{
    if (size <= 0)
        return FALSE;
    if (GdkPixbuf* picture = icon_picture(static_cast<GtkTrayIcon*>(self)->window(), size)) {
        gtk_status_icon_set_from_pixbuf(icon, picture);
        g_object_unref(picture);
    }
    return TRUE;
}

// Where the indicator's pictures are written for its host, which takes an icon by name.
std::filesystem::path indicator_theme_folder()
{
    return std::filesystem::path(g_get_user_cache_dir()) / identifier() / "icons";
}

// The XEmbed area is used whenever it exists, and also when there is no host at all, since the status
// icon enters a notification area by itself once one appears.
bool indicator_wanted()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display && x11_tray_selection_owned(display))
        return false;
    return session_name_has_owner(watcher_name);
}

bool server_has_capability(const char* capability)
{
    bool found = false;
    GList* caps = notify_get_server_caps();
    for (GList* at = caps; at; at = at->next)
        found = found || g_strcmp0(static_cast<const char*>(at->data), capability) == 0;
    g_list_free_full(caps, g_free);
    return found;
}

// The handler may replace the icon that reports, so the report holds a reference of its own.
struct HeldObject {
    explicit HeldObject(gpointer object) : object(g_object_ref(object)) { }
    ~HeldObject() { g_object_unref(object); }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
    gpointer object;
};

void on_status_embedded(GObject* icon, GParamSpec*, gpointer self)
{
    HeldObject hold(icon);
    guarded([&] {
        static_cast<GtkTrayIcon*>(self)->on_embedded_changed(gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)));
    });
}

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* event, gpointer self)
{
    // A single click does nothing; a double click with the first button brings the window back.
    if (event->type != GDK_2BUTTON_PRESS || event->button != 1)
        return FALSE;
    guarded([&] { static_cast<GtkTrayIcon*>(self)->on_activate(); });
    return TRUE;
}

void on_status_activate(GtkStatusIcon*, gpointer self)
{
    // Emitted for a single click and for the keyboard's selection; only the keyboard's counts.
    GdkEvent* event = gtk_get_current_event();
    const bool by_keyboard = event && (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE);
    if (event)
        gdk_event_free(event);
    if (by_keyboard)
        guarded([&] { static_cast<GtkTrayIcon*>(self)->on_activate(); });
}

void on_status_popup(GtkStatusIcon*, guint, guint, gpointer self)
{
    guarded([&] { static_cast<GtkTrayIcon*>(self)->on_menu_wanted(); });
}

void on_indicator_connection(AppIndicator* indicator, gboolean connected, gpointer self)
{
    HeldObject hold(indicator);
    guarded([&] { static_cast<GtkTrayIcon*>(self)->on_embedded_changed(connected != FALSE); });
}

void on_item_activate(GtkMenuItem* item, gpointer self)
{
    const auto id = static_cast<std::uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), item_id_key)));
    guarded([&] { static_cast<GtkTrayIcon*>(self)->on_chosen(id); });
}

void on_balloon_action(NotifyNotification*, char*, gpointer self)
{
    guarded([&] { static_cast<GtkTrayIcon*>(self)->on_balloon_clicked(); });
}

void on_balloon_closed(NotifyNotification* notification, gpointer)
{
    g_object_unref(notification); // the reference show_balloon() kept while it was on screen
}

} // namespace

GtkTrayIcon::GtkTrayIcon() = default;

GtkTrayIcon::~GtkTrayIcon()
{
    remove();
    set_menu(nullptr);
    set_window(nullptr);
    if (m_notify_ready)
        notify_uninit();
}

void GtkTrayIcon::set_window(GtkWindow* window)
{
    if (window)
        g_object_ref(window);
    if (m_window)
        g_object_unref(m_window);
    m_window = window;
}

void GtkTrayIcon::set_events(TrayIconEvents events)
{
    m_events = std::move(events);
}

void GtkTrayIcon::create_status_icon()
{
    m_status_icon = gtk_status_icon_new();
    on_status_size(m_status_icon, 22, this);
    g_signal_connect(m_status_icon, "size-changed", G_CALLBACK(on_status_size), this);
    gtk_status_icon_set_name(m_status_icon, identifier().c_str());
    gtk_status_icon_set_title(m_status_icon, title().c_str());
    gtk_status_icon_set_tooltip_text(m_status_icon, m_tooltip.c_str());
    g_signal_connect(m_status_icon, "notify::embedded", G_CALLBACK(on_status_embedded), this);
    g_signal_connect(m_status_icon, "button-press-event", G_CALLBACK(on_status_button), this);
    g_signal_connect(m_status_icon, "activate", G_CALLBACK(on_status_activate), this);
    g_signal_connect(m_status_icon, "popup-menu", G_CALLBACK(on_status_popup), this);
    gtk_status_icon_set_visible(m_status_icon, TRUE);
}

void GtkTrayIcon::create_indicator()
{
    // The indicator reaches the session bus asynchronously and may hear of the watcher before its own
    // connection is ready; a connection already open and held for its life closes that gap.
    if (!m_bus)
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto theme = indicator_theme_folder();
    const bool own_icon = write_icon_theme(m_window, theme, identifier());
    m_indicator = app_indicator_new(identifier().c_str(), own_icon ? identifier().c_str() : fallback_icon_name,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (own_icon)
        app_indicator_set_icon_theme_path(m_indicator, theme.c_str());
    m_indicator_connected = false;
    app_indicator_set_title(m_indicator, m_tooltip.c_str());
    g_signal_connect(m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_indicator_connection), this);
    // The host shows the indicator's own menu, so it must have one before it is shown.
    on_menu_wanted();
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
}

bool GtkTrayIcon::add(const std::string& tooltip)
{
    m_tooltip = tooltip;
    // An icon that is not in a notification area yet may be in the wrong kind: the panel may have
    // changed since it was made.
    if ((m_status_icon || m_indicator) && !embedded() && indicator_wanted() != (m_indicator != nullptr))
        remove();
    if (!m_status_icon && !m_indicator) {
        if (indicator_wanted())
            create_indicator();
        else
            create_status_icon();
    } else {
        set_tooltip(tooltip);
    }
    return embedded();
}

bool GtkTrayIcon::remove()
{
    const bool had = m_status_icon || m_indicator;
    if (m_status_icon) {
        g_signal_handlers_disconnect_by_data(m_status_icon, this);
        gtk_status_icon_set_visible(m_status_icon, FALSE);
        g_object_unref(m_status_icon);
        m_status_icon = nullptr;
    }
    if (m_indicator) {
        g_signal_handlers_disconnect_by_data(m_indicator, this);
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
        m_indicator = nullptr;
        if (m_bus) {
            g_object_unref(m_bus);
            m_bus = nullptr;
        }
        m_indicator_connected = false;
    }
    return had;
}

bool GtkTrayIcon::embedded()
{
    if (m_status_icon)
        return gtk_status_icon_is_embedded(m_status_icon) != FALSE;
    return m_indicator && m_indicator_connected;
}

void GtkTrayIcon::set_tooltip(const std::string& text)
{
    m_tooltip = text;
    if (m_status_icon)
        gtk_status_icon_set_tooltip_text(m_status_icon, text.c_str());
    if (m_indicator) {
        app_indicator_set_title(m_indicator, text.c_str());
        // The host shows the menu without asking: refresh it whenever the flow's state moved on.
        on_menu_wanted();
    }
}

void GtkTrayIcon::set_menu(GtkWidget* menu)
{
    if (m_menu) {
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
    m_menu = menu ? GTK_WIDGET(g_object_ref_sink(menu)) : nullptr;
}

void GtkTrayIcon::show_menu(const std::vector<TrayMenuItem>& items)
{
    if (!m_status_icon && !m_indicator)
        return;
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : items) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            if (entry.is_default && m_status_icon && GTK_IS_LABEL(label)) {
                // An indicator's host draws the items itself and would show the markup as text.
                char* bold = g_markup_printf_escaped("<b>%s</b>", entry.text.c_str());
                gtk_label_set_markup(GTK_LABEL(label), bold);
                g_free(bold);
            }
            gtk_widget_set_sensitive(item, entry.enabled);
            if (entry.id != 0) {
                g_object_set_data(G_OBJECT(item), item_id_key, GUINT_TO_POINTER(entry.id));
                g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    if (m_indicator) {
        // The indicator takes the new menu before the old one goes, so the host never sees a dead one.
        app_indicator_set_menu(m_indicator, GTK_MENU(menu));
        set_menu(menu);
        return;
    }
    set_menu(menu);
    // At the icon, for the button that asked (0 and the current time for the menu key).
    GdkEvent* event = gtk_get_current_event();
    guint button = 0;
    if (event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE))
        button = event->button.button;
    const guint32 time = gtk_get_current_event_time();
    if (event)
        gdk_event_free(event);
    gtk_menu_popup(GTK_MENU(m_menu), nullptr, nullptr, gtk_status_icon_position_menu, m_status_icon, button, time);
}

bool GtkTrayIcon::show_balloon(const std::string& balloon_title, const std::string& text)
{
    // Through the session's notification service: the bus starts its daemon when none runs yet. Without
    // a session bus nothing is sent, since connecting would start a bus of our own.
    if (!session_bus_known())
        return false;
    if (!m_notify_ready)
        m_notify_ready = notify_init(title().c_str()) != FALSE;
    if (!m_notify_ready)
        return false;
    NotifyNotification* notification = notify_notification_new(balloon_title.c_str(), text.c_str(), nullptr);
    if (server_has_capability("actions"))
        notify_notification_add_action(notification, "default", title().c_str(),
                                       NOTIFY_ACTION_CALLBACK(on_balloon_action), this, nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(on_balloon_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        if (error)
            g_error_free(error);
        g_object_unref(notification);
        return false;
    }
    return true;
}

void GtkTrayIcon::on_embedded_changed(bool embedded)
{
    if (m_indicator)
        m_indicator_connected = embedded;
    if (m_events.embedded)
        m_events.embedded(embedded);
}

void GtkTrayIcon::on_activate()
{
    if (m_events.activate)
        m_events.activate();
}

void GtkTrayIcon::on_menu_wanted()
{
    if (m_events.menu)
        m_events.menu();
}

void GtkTrayIcon::on_chosen(std::uint32_t id)
{
    if (m_events.chosen)
        m_events.chosen(id);
}

void GtkTrayIcon::on_balloon_clicked()
{
    on_activate();
}

bool session_bus_known()
{
    return g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

bool session_name_has_owner(const char* name)
{
    if (!session_bus_known())
        return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

} // namespace kd::platform

G_GNUC_END_IGNORE_DEPRECATIONS
