#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "common/url.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The site's content for the launcher: the document of one interface language, checked and passed on
// whole, and two pieces of process-wide state taken from it: whether the server is in maintenance, and
// the links of the site that the page may open.
namespace kd::site {

// Below the site's base address, followed by the language code.
inline constexpr std::string_view content_path = "/modules/kestrova-launcher/v1/";
inline constexpr std::size_t max_content_bytes = 131072;
inline constexpr std::size_t max_link_bytes = 1024;
// Elements of design.networks.items and of design.menu that may give links.
inline constexpr std::size_t max_link_items = 12;
inline constexpr std::chrono::seconds maintenance_lifetime{90};
inline constexpr std::chrono::seconds fetch_time_limit{7};

// GET <site base>/modules/kestrova-launcher/v1/<language> for "uk", "en" or "ru" within 7 s, read up to
// 128 KiB, parsed and checked (version 1, a known locale and server state, at most 6 news). Answers the
// parsed document. A fetch that began after every stored one replaces the links and the maintenance
// state; a failure changes neither. Fails with `language` (no request made), `network`, `size` or
// `format`; throws LockPoisoned when the site state is poisoned. Never on the main thread.
Result<json::Value> site_fetch(std::string_view language);

// The newest fetch reported maintenance and began less than 90 whole seconds ago. Takes the site state
// lock; callers may hold the flow state lock (that order only).
bool site_maintenance_active();

// The path (as the URL parser gives it) is one of the site's own pages that links may point to.
bool site_path_allowed(std::string_view path);

// The URL's serialized form is one of the links of the newest fetch, byte for byte.
bool site_link_allowed(const Url& url);

// Appends value to links, as its serialized URL, when it is a text of at most 1024 bytes naming an
// absolute https URL with a host, no port, user name or password; anything else is skipped.
void add_site_link(std::vector<std::string>& links, const json::Value* value);

// The host name of the site's base address (the build data); empty when it has none.
std::string site_host();

// The links that the page may open, as stored (a copy).
std::vector<std::string> site_links();

// Answers the client manager's maintenance question from this module.
void install_site_answers();

// Forgets every fetch (tests only; no fetch may be running).
void reset_site_state();

} // namespace kd::site
