#include "main/open_link.h"

#include "main/switches.h"
#include "platform/desktop.h"
#include "site/site.h"

#include <algorithm>
#include <array>

namespace kd::app {

namespace {

// Telegram's short-link host and its two further link domains, Discord's invite host, its main host
// and its former main host.
constexpr std::array<std::string_view, 6> social_hosts = {
    "t.me", "telegram.me", "telegram.dog", "discord.gg", "discord.com", "discordapp.com",
};

} // namespace

bool builtin_link_allowed(const Url& url)
{
    if (url.scheme != "https" || url.port || !url.username.empty() || !url.password.empty())
        return false;
    const std::string host = url.host.value_or(std::string());
    std::string_view bare = host;
    if (bare.starts_with("www."))
        bare.remove_prefix(4);
    if (std::find(social_hosts.begin(), social_hosts.end(), bare) != social_hosts.end())
        return url.path != "/";
    if (!host.empty() && host == site::site_host())
        return site::site_path_allowed(url.path) && !url.query && !url.fragment;
    return false;
}

Reply open_link(std::string_view href)
{
    auto url = parse_url(href);
    if (!url)
        return reject("Invalid URL");
    if (is_self_test())
        return reject("Unsupported address");
    if (!builtin_link_allowed(*url) && !site::site_link_allowed(*url))
        return reject("Unsupported address");
    if (!platform::desktop().open_url(url->href()))
        return reject("Cannot start browser");
    return answer();
}

} // namespace kd::app
