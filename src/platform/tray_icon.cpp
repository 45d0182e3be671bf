#include "platform/tray_icon.h"

namespace kd::platform {

namespace {

// A desktop without a notification area: the icon is never there.
class NullTrayIcon final : public TrayIcon {
public:
    void set_events(TrayIconEvents) override { }
    bool add(const std::string&) override { return false; }
    bool remove() override { return false; }
    bool embedded() override { return false; }
    void set_tooltip(const std::string&) override { }
    void show_menu(const std::vector<TrayMenuItem>&) override { }
    bool show_balloon(const std::string&, const std::string&) override { return false; }
};

NullTrayIcon s_null_icon;
TrayIcon* s_icon = nullptr;

} // namespace

TrayIcon& tray_icon()
{
    return s_icon ? *s_icon : s_null_icon;
}

void install_tray_icon(TrayIcon* icon)
{
    s_icon = icon;
}

} // namespace kd::platform
