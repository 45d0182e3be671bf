#pragma once

#include "platform/tray_icon.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

// The tray icon on Linux. Where an XEmbed notification area exists (or none at all) it is a status
// icon, which enters a notification area whenever one appears; where only a StatusNotifier host
// exists it is an indicator, whose menu the host shows. Balloons go to the session's notification
// service (which the bus starts on demand), and are skipped without a session bus. Construct and use it on the GTK main thread.
namespace kd::platform {

class GtkTrayIcon final : public TrayIcon {
public:
    GtkTrayIcon();
    ~GtkTrayIcon() override;
    GtkTrayIcon(const GtkTrayIcon&) = delete;
    GtkTrayIcon& operator=(const GtkTrayIcon&) = delete;

    // The window whose icon the tray icon shows; without one (or without an icon of its own) the
    // application's default icon, else a plain one. Held by reference; nullptr forgets it.
    void set_window(GtkWindow* window);
    GtkWindow* window() const { return m_window; }

    void set_events(TrayIconEvents events) override;
    bool add(const std::string& tooltip) override;
    bool remove() override;
    bool embedded() override;
    void set_tooltip(const std::string& text) override;
    void show_menu(const std::vector<TrayMenuItem>& items) override;
    bool show_balloon(const std::string& title, const std::string& text) override;

    // The status icon while it is one (for the tests' pointer); nullptr otherwise.
    GtkStatusIcon* status_icon() const { return m_status_icon; }
    bool is_indicator() const { return m_indicator != nullptr; }
    AppIndicator* indicator() const { return m_indicator; }

    // For the signal handlers.
    void on_embedded_changed(bool embedded);
    void on_activate();
    void on_menu_wanted();
    void on_chosen(std::uint32_t id);
    void on_balloon_clicked();

private:
    void create_status_icon();
    void create_indicator();
    void set_menu(GtkWidget* menu);

    TrayIconEvents m_events;
    GtkWindow* m_window = nullptr;
    GtkStatusIcon* m_status_icon = nullptr;
    AppIndicator* m_indicator = nullptr;
    GDBusConnection* m_bus = nullptr; // held while the indicator lives
    bool m_indicator_connected = false;
    bool m_notify_ready = false;
    GtkWidget* m_menu = nullptr; // the menu shown last, owned
    std::string m_tooltip;
};

// The process has a session bus to talk to (its address is in the environment).
bool session_bus_known();

// A client owns the name on the current session bus. False without a session bus: none is started.
bool session_name_has_owner(const char* name);

} // namespace kd::platform
