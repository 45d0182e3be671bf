/*
 * Plays the desktop's side of a tray icon in memory, so that tests can drive it and see what was
 * asked of it. Calls through the TrayIcon interface are logged and change a small state: whether a
 * host exists, whether the icon was added and whether it is embedded. The test fires events
 * through the handlers given to set_events(). Handlers are copied under the mutex and run after
 * its release, so they may call back into the icon.
 */
#include "platform/fake/fake_tray_icon.h"

#include <cstdlib>

namespace kd::platform {

namespace {
FakeTrayIcon* s_fake_icon = nullptr;
}

void install_fake_tray_icon(FakeTrayIcon& icon)
{
    // The address alone is kept, so the icon must outlive its use through fake_tray_icon().
    s_fake_icon = &icon;
    install_tray_icon(&icon);
}

FakeTrayIcon& fake_tray_icon()
{
    if (!s_fake_icon)
        std::abort();
    return *s_fake_icon;
}

void FakeTrayIcon::set_host(bool present)
{
    std::lock_guard lock(m_mutex);
    m_host = present;
}

void FakeTrayIcon::set_notifications(bool present)
{
    std::lock_guard lock(m_mutex);
    m_notifications = present;
}

std::vector<TrayRecord> FakeTrayIcon::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t FakeTrayIcon::count(TrayCall call) const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& record : m_calls)
        n += record.call == call;
    return n;
}

std::vector<std::string> FakeTrayIcon::tooltips() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& record : m_calls)
        if (record.call == TrayCall::set_tooltip)
            texts.push_back(record.argument);
    return texts;
}

std::optional<std::string> FakeTrayIcon::tooltip() const
{
    std::lock_guard lock(m_mutex);
    // m_tooltip keeps its old text after remove(), so m_added decides whether there is a tooltip
    // to report.
    if (!m_added)
        return std::nullopt;
    return m_tooltip;
}

std::vector<TrayMenuItem> FakeTrayIcon::last_menu() const
{
    std::lock_guard lock(m_mutex);
    return m_menu;
}

TrayIconEvents FakeTrayIcon::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void FakeTrayIcon::double_click()
{
    // The handler is a copy, so it stays valid even if it replaces the events or resets the icon
    // while running.
    if (auto handler = events().activate)
        handler();
}

void FakeTrayIcon::right_click()
{
    if (auto handler = events().menu)
        handler();
}

void FakeTrayIcon::host_restarts(bool present)
{
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        m_host = present;
        // Compared before m_embedded is overwritten. An added icon without a host fires once on
        // present = true; a second true changes nothing and stays silent.
        changed = m_added && m_embedded != present;
        if (m_added)
            m_embedded = present;
    }
    if (auto handler = events().embedded; handler && changed)
        handler(present);
}

void FakeTrayIcon::choose(std::uint32_t id)
{
    // The id is passed on as given, without checking that the last menu holds it.
    if (auto handler = events().chosen)
        handler(id);
}

void FakeTrayIcon::reset()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_events = {};
    m_host = false;
    m_notifications = true;
    m_added = false;
    m_embedded = false;
    m_tooltip.clear();
    m_menu.clear();
}

void FakeTrayIcon::set_events(TrayIconEvents events)
{
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
}

bool FakeTrayIcon::add(const std::string& tooltip)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({TrayCall::add, tooltip});
    // Counts as added even without a host: the call returns false, but a later host_restarts(true)
    // embeds the icon.
    m_added = true;
    m_embedded = m_host;
    m_tooltip = tooltip;
    return m_embedded;
}

bool FakeTrayIcon::remove()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({TrayCall::remove, {}});
    // Read before clearing, so a second remove() returns false although it is logged too.
    const bool had = m_added;
    m_added = false;
    m_embedded = false;
    return had;
}

bool FakeTrayIcon::embedded()
{
    std::lock_guard lock(m_mutex);
    return m_embedded;
}

void FakeTrayIcon::set_tooltip(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({TrayCall::set_tooltip, text});
    // Without an icon the text is logged but not kept.
    if (m_added)
        m_tooltip = text;
}

void FakeTrayIcon::show_menu(const std::vector<TrayMenuItem>& items)
{
    std::lock_guard lock(m_mutex);
    // The log holds only the number of items, such as "3"; the items themselves are in
    // last_menu().
    m_calls.push_back({TrayCall::show_menu, std::to_string(items.size())});
    m_menu = items;
}

bool FakeTrayIcon::show_balloon(const std::string& title, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({TrayCall::show_balloon, title + "|" + text});
    // Logged either way, but shown only with both an embedded icon and a notification service.
    return m_embedded && m_notifications;
}

} // namespace kd::platform
