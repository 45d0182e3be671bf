#include "main/open_link.h"

#include "common/build_data.h"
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

// The site's own pages are on its configured origin: https without a port in every release build, plain
// http on 127.0.0.1 for the local demo host.
bool own_site_origin(const Url& url)
{
    auto base = parse_url(build_data().site_base);
    return base && base->host && url.host == base->host && url.scheme == base->scheme && url.port == base->port;
}

} // namespace

bool builtin_link_allowed(const Url& url)
{
    if (!url.username.empty() || !url.password.empty())
        return false;
    if (own_site_origin(url))
        return site::site_path_allowed(url.path) && !url.query && !url.fragment;
    if (url.scheme != "https" || url.port)
        return false;
    const std::string host = url.host.value_or(std::string());
    std::string_view bare = host;
    if (bare.starts_with("www."))
        bare.remove_prefix(4);
    if (std::find(social_hosts.begin(), social_hosts.end(), bare) != social_hosts.end())
        return url.path != "/";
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
