/*
 * Turns a configured update-host address into a base URL with an HTTP agent, and downloads small
 * files from it into memory. Parsing settles the form of the address once, so a fetch only joins
 * strings. The key of a failure tells the fetch loop whether another attempt is worthwhile.
 */
#include "updater/server_address.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/text_keys.h"
#include "common/url.h"

namespace kd::updater {

namespace {

Result<std::string> fetch_once(const ServerAddress& address, const std::string& url, std::size_t limit)
{
    auto response = http_get_request(address.agent, url).send();
    if (!response)
        return std::move(response).error();
    // A 404 gets the retryable key too, so a file missing on the host is requested three times
    // before the caller hears of it.
    if (response->status() != 200)
        return fail(keys::network, "HTTP status " + std::to_string(response->status()) + " for " + url);
    auto body = response->read_up_to(limit);
    if (!body)
        return std::move(body).error();
    // A body of exactly limit bytes passes.
    if (body->size() > limit)
        return fail(keys::manifest, url + " is longer than " + std::to_string(limit) + " bytes");
    return body;
}

} // namespace

std::string default_host_origin()
{
    const std::string& address = build_data().default_update_server;
    auto url = parse_url(address);
    // Text that does not parse or has no host comes back unchanged, path included.
    if (!url || !url->host)
        return address;
    return url->protocol() + "//" + url->host_and_port();
}

HttpLimits update_host_limits()
{
    HttpLimits limits;
    limits.connect = std::chrono::seconds(12);
    limits.head = std::chrono::seconds(20);
    limits.read = std::chrono::seconds(20);
    limits.whole = std::chrono::seconds(1800);
    return limits;
}

Result<ServerAddress> parse_server_address(std::string_view text)
{
    ServerAddress address{std::nullopt, HttpAgent(update_host_limits())};
    if (text.empty())
        return address;
    auto url = parse_url(text);
    if (!url)
        return fail(keys::address, "not a URL");
    if (!url->host || url->host->empty())
        return fail(keys::address, "no host");
    if (url->scheme != "https" && !(url->scheme == "http" && *url->host == "127.0.0.1"))
        return fail(keys::address, "scheme " + url->scheme + " on this host");
    if (!url->username.empty() || !url->password.empty())
        return fail(keys::address, "user name or password");
    // An empty query or fragment ("?", "#") is still one: it would stay in the base and in every URL made from it.
    if (url->query || url->fragment)
        return fail(keys::address, "query or fragment");
    std::string base = url->href();
    // A path "/files//" becomes "/files", so the "/" that fetch_small_file adds is the only one
    // before the name.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    address.base = std::move(base);
    return address;
}

Result<std::string> fetch_small_file(const ServerAddress& address, std::string_view name, std::size_t limit)
{
    if (!address.base)
        return fail(keys::address, "no update host");
    // The name is appended without escaping.
    const std::string url = *address.base + "/" + std::string(name);
    for (std::size_t attempt = 0;; ++attempt) {
        auto body = fetch_once(address, url, limit);
        // Attempts 0 and 1 may sleep 300 and 600 ms; attempt 2 returns whatever it got, which
        // keeps the index inside the array.
        if (body || body.key() != keys::network || attempt == std::size(fetch_retry_pauses))
            return body;
        kd::clock().sleep_for(fetch_retry_pauses[attempt]);
    }
}

} // namespace kd::updater
