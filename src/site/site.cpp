/*
 * Fetches the site's JSON document for one language, checks the parts the launcher relies on and
 * hands the whole document back. A successful fetch can also replace two process-wide values, the
 * maintenance flag with its time and the list of allowed links, each behind its own lock. Later
 * questions are answered from that state without a request: maintenance lapses with age, and a URL
 * must match a stored link exactly. site_path_allowed uses fixed tables instead and needs no
 * fetch. Where both locks are held, the site state is taken before the links.
 */
#include "site/site.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/guarded.h"
#include "common/http.h"
#include "common/shell_link.h"
#include "common/text_keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace kd::site {

namespace {

struct SiteState {
    std::optional<std::chrono::steady_clock::time_point> fetched_at;
    bool maintenance = false;
};

// Lock order: the flow state, then the site state, then the links.
Guarded<SiteState>& site_state()
{
    // Allocated once and not destroyed, so a thread still running while the process exits can take
    // the lock. links() does the same.
    static Guarded<SiteState>* state = new Guarded<SiteState>();
    return *state;
}

Guarded<std::vector<std::string>>& links()
{
    static Guarded<std::vector<std::string>>* list = new Guarded<std::vector<std::string>>();
    return *list;
}

constexpr std::array<std::string_view, 3> languages = {"uk", "en", "ru"};
constexpr std::array<std::string_view, 4> server_states = {"maintenance", "offline", "unknown", "online"};
constexpr std::array<std::string_view, 5> language_pages = {"news", "about", "account", "register", "statistics"};
constexpr std::size_t max_news = 6;

// Accepts null, so that a failed member lookup can be passed straight in and counts as no match.
bool is_one_of(const json::Value* value, std::span<const std::string_view> texts)
{
    if (!value || !value->is_string())
        return false;
    const auto& text = value->get_ref<const std::string&>();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The design member is not checked here, since links_of copes with missing or malformed parts
// itself. site_fetch later dereferences server.state without a test and relies on this check
// having passed.
Status check_content(const json::Value& document)
{
    const json::Value* version = json::member(document, "version");
    if (!version || json::as_u64(*version) != 1u)
        return fail(keys::format, "version is not the integer 1");
    if (!is_one_of(json::member(document, "locale"), languages))
        return fail(keys::format, "unknown locale");
    const json::Value* server = json::member(document, "server");
    if (!is_one_of(server ? json::member(*server, "state") : nullptr, server_states))
        return fail(keys::format, "unknown server state");
    const json::Value* news = json::member(document, "news");
    if (!news || !news->is_array() || news->size() > max_news)
        return fail(keys::format, "news is not an array of at most 6");
    return {};
}

// The links of a checked document, in the order they are offered.
std::vector<std::string> links_of(const json::Value& document)
{
    std::vector<std::string> found;
    const json::Value* design = json::member(document, "design");
    if (!design)
        return found;
    add_site_link(found, json::member(*design, "supportUrl"));
    const json::Value* networks = json::member(*design, "networks");
    if (const json::Value* items = networks ? json::member(*networks, "items") : nullptr; items && items->is_array()) {
        // The limit counts elements looked at, not links found. Together with supportUrl and the
        // menu at most 1 + 12 + 12 = 25 links result.
        for (std::size_t i = 0; i < std::min(items->size(), max_link_items); ++i)
            add_site_link(found, json::member((*items)[i], "url"));
    }
    if (const json::Value* menu = json::member(*design, "menu"); menu && menu->is_array()) {
        // Entries of other kinds use up places among the first twelve.
        for (std::size_t i = 0; i < std::min(menu->size(), max_link_items); ++i) {
            const json::Value& entry = (*menu)[i];
            const json::Value* kind = json::member(entry, "kind");
            if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "custom")
                add_site_link(found, json::member(entry, "url"));
        }
    }
    return found;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A page name: 1 to 1024 bytes of ASCII letters, digits, '-', '_' and percent escapes of bytes 0x80
// and above (what the URL parser writes for non-ASCII letters).
bool page_name_allowed(std::string_view name)
{
    if (name.empty() || name.size() > max_link_bytes)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            continue;
        if (c != '%' || i + 2 >= name.size() || !is_hex(name[i + 1]) || !is_hex(name[i + 2]))
            return false;
        // The first digit decides: 8 or above means a byte of 0x80 or more. "%D0%B0" passes, while
        // "%2F" and "%2E" fail, so an escaped slash or dot cannot be part of a name.
        const char high = name[i + 1];
        if (!((high >= '8' && high <= '9') || (high >= 'a' && high <= 'f') || (high >= 'A' && high <= 'F')))
            return false;
        i += 2;
    }
    return true;
}

// Keeps empty segments: "/uk/news" gives "", "uk", "news", and "/uk/" gives "", "uk", "". The
// views point into the caller's text.
std::vector<std::string_view> split_path(std::string_view path)
{
    std::vector<std::string_view> segments;
    for (;;) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        path.remove_prefix(slash + 1);
    }
}

template<std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

Result<json::Value> site_fetch(std::string_view language)
{
    if (!among(language, languages))
        return fail(keys::language, "language must be uk, en or ru");
    // Taken before the request, so that overlapping fetches are ordered by when they began. If one
    // runs from 10 s to 15 s and another from 12 s to 13 s, the first finds 12 stored and leaves
    // the state alone, but still returns its document.
    const auto began = kd::clock().monotonic();

    HttpAgent agent(HttpLimits{.connect = std::nullopt, .head = std::nullopt, .read = std::nullopt,
                               .whole = std::chrono::duration_cast<std::chrono::milliseconds>(fetch_time_limit)});
    auto response = http_get_request(agent, build_data().site_base + std::string(content_path) + std::string(language)).send();
    if (!response)
        return std::move(response).error();
    if (response->status() != 200)
        return fail(keys::network, "HTTP status " + std::to_string(response->status()));
    auto body = response->read_up_to(max_content_bytes);
    if (!body)
        return std::move(body).error();
    if (body->size() > max_content_bytes)
        return fail(keys::size, "site content longer than 128 KiB");

    // The content is not signed, and one key given twice (say inside one news item) must not cost the
    // whole view: the last value stands, as when the page reads JSON itself; the checks below see it.
    auto document = json::parse_strict(*body, keys::format, json::outside_max_depth, json::RepeatedKeys::last_stands);
    if (!document)
        return std::move(document).error();
    KD_TRY(check_content(*document));

    {
        auto state = site_state().lock();
        if (!state->fetched_at || *state->fetched_at < began) {
            auto fresh = links_of(*document);
            {
                // The links change while the site state lock is held, so a second fetch cannot mix
                // its links with this one's maintenance flag.
                auto list = links().lock();
                *list = std::move(fresh);
            }
            state->fetched_at = began;
            const json::Value* server = json::member(*document, "server");
            state->maintenance = json::member(*server, "state")->get_ref<const std::string&>() == "maintenance";
        }
    }
    return document;
}

bool site_maintenance_active()
{
    auto state = site_state().lock();
    if (!state->fetched_at || !state->maintenance)
        return false;
    const auto elapsed = kd::clock().monotonic() - *state->fetched_at;
    // The cast drops fractions: 89.9 s counts as 89 and still holds, 90 s does not. The age runs
    // from the start of the fetch.
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < maintenance_lifetime;
}

bool site_path_allowed(std::string_view path)
{
    const auto segments = split_path(path);
    // A leading slash makes the first segment empty, so the counts below are one higher than the
    // number of names: "/uk" has 2 segments, "/uk/news/title" has 4. A trailing slash adds an
    // empty segment, which no case accepts.
    if (segments.size() < 2 || !segments[0].empty())
        return false;
    const std::string_view first = segments[1];
    switch (segments.size()) {
    case 2:
        return among(first, languages) || first == "forum";
    case 3:
        if (first == "modules")
            return segments[2] == "support-tickets";
        if (first == "news")
            return page_name_allowed(segments[2]);
        return among(first, languages) && among(segments[2], language_pages);
    case 4:
        return among(first, languages) && segments[2] == "news" && page_name_allowed(segments[3]);
    default:
        return false;
    }
}

bool site_link_allowed(const Url& url)
{
    const std::string serialized = url.href();
    auto list = links().lock();
    // Both sides were written by href(), so the comparison does not depend on how the page spelled
    // the address.
    return std::find(list->begin(), list->end(), serialized) != list->end();
}

void add_site_link(std::vector<std::string>& list, const json::Value* value)
{
    if (!value || !value->is_string())
        return;
    const auto& text = value->get_ref<const std::string&>();
    // The limit applies to the text as given; the stored form may be longer, since serializing can
    // add escapes. A link that occurs twice is stored twice.
    if (text.size() > max_link_bytes)
        return;
    auto url = parse_url(text);
    if (!url || url->scheme != "https" || url->port || !url->host || url->host->empty() || !url->username.empty()
        || !url->password.empty())
        return;
    list.push_back(url->href());
}

std::string site_host()
{
    auto base = parse_url(build_data().site_base);
    return base && base->host ? *base->host : std::string();
}

std::vector<std::string> site_links()
{
    // The lock lasts until the copy is made, so a fetch cannot change the list halfway through.
    return *links().lock();
}

void install_site_answers()
{
    shell::install_answers({.site_maintenance_active = [] { return site_maintenance_active(); }});
}

void reset_site_state()
{
    *site_state().lock() = SiteState{};
    links().lock()->clear();
}

} // namespace kd::site
