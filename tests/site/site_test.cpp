/*
 * Checks how the launcher fetches the site's content document, what it keeps from it, and which
 * links and page paths it then allows. The fixture serves documents over TLS from a loopback
 * server; a successful site_fetch returns the document and also updates state shared by the
 * process, the maintenance window and the link list, which later calls read back. Fetches are
 * ordered by when they began on the fake clock, so tests advance it between two fetches that must
 * supersede each other. The link and path tests at the end call the rules directly, without a
 * server.
 */
#include "site/site.h"

#include "common/build_data.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <future>

namespace kd::site {
namespace {

using json::Value;
using namespace std::chrono_literals;

// The smallest document the checks accept, plus a "social" member that they do not know, so a test
// can see that such members survive.
Value document(std::string locale = "en", std::string state = "online")
{
    return Value{{"version", 1}, {"locale", locale}, {"server", {{"state", state}, {"name", "Kestrova"}}},
                 {"news", Value::array()}, {"social", {{"x", 1}}}};
}

// Points the site address at the test server and clears the shared fetch state on both sides of
// each test, so maintenance or links from one test cannot leak into the next.
class Site : public testing::Test {
protected:
    Site() : server(test::Tls::trusted), m_saved(build_data())
    {
        test::trust_test_ca();
        BuildData data = m_saved;
        data.site_base = server.base_url();
        replace_build_data(data);
        reset_site_state();
    }
    // The build data belongs to the whole process, so the saved copy goes back before other tests
    // run.
    ~Site() override
    {
        reset_site_state();
        replace_build_data(m_saved);
    }

    void serve(std::string_view language, const std::string& body)
    {
        server.put(std::string(content_path) + std::string(language), body);
    }
    // A string literal converts to both std::string and Value, so a caller with raw text must pass
    // a std::string to choose the overload above.
    void serve(std::string_view language, const Value& body) { serve(language, body.dump()); }

    test::HttpServer server;
    test::FakeClock clock;

private:
    BuildData m_saved;
};

TEST_F(Site, FetchesEachLanguageAsSent)
{
    serve("uk", document("ru")); // the locale need not be the one asked for
    serve("en", document("en"));
    serve("ru", document("ru"));
    for (const char* language : {"uk", "en", "ru"}) {
        SCOPED_TRACE(language);
        auto content = site_fetch(language);
        ASSERT_TRUE(content) << content.error().detail;
        EXPECT_EQ((*content)["social"]["x"], 1); // members the launcher does not read pass untouched
    }
    EXPECT_EQ((*site_fetch("uk"))["locale"], "ru");
    // Language codes are matched exactly: capitals, an unknown code, nothing at all and a trailing
    // space are each refused.
    for (const char* language : {"UK", "ua", "", "uk "})
        EXPECT_EQ(site_fetch(language).key(), keys::language) << language;
    // Three fetches in the loop and one more for "uk"; the four refused languages never reached
    // the server.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(Site, RefusesLargeMalformedAndFailedAnswers)
{
    // Builds a valid document of exactly the given length: the 2 taken off make room for the
    // closing quote and brace. That lets the size limit be tested on its last allowed byte and the
    // one after it.
    auto padded = [](std::size_t total) {
        const std::string head = R"({"version":1,"locale":"en","server":{"state":"online"},"news":[],"pad":")";
        return head + std::string(total - head.size() - 2, 'x') + "\"}";
    };
    serve("en", padded(max_content_bytes));
    EXPECT_TRUE(site_fetch("en"));
    serve("en", padded(max_content_bytes + 1));
    EXPECT_EQ(site_fetch("en").key(), keys::size);

    auto with = [](const char* member, Value value) {
        Value d = document();
        d[member] = std::move(value);
        return d.dump();
    };
    auto without = [](const char* member) {
        Value d = document();
        d.erase(member);
        return d.dump();
    };
    // The outer object counts as a level, so 127 arrays make 128 levels and are accepted, while
    // 128 arrays make 129 and are refused.
    std::string deep = R"({"version":1,"locale":"en","server":{"state":"online"},"news":[],"x":)"
        + std::string(127, '[') + std::string(127, ']') + "}";
    std::string too_deep = R"({"version":1,"locale":"en","server":{"state":"online"},"news":[],"x":)"
        + std::string(128, '[') + std::string(128, ']') + "}";
    serve("en", deep);
    EXPECT_TRUE(site_fetch("en"));

    // Every entry is refused with the same key. The number 1.0 is written out with its fraction,
    // so it fails although it equals 1: the version must be an integer.
    const std::pair<const char*, std::string> malformed[] = {
        {"version 1.0", with("version", 1.0)},
        {"version text", with("version", "1")},
        {"version 2", with("version", 2)},
        {"no version", without("version")},
        {"locale de", with("locale", "de")},
        {"server closed", with("server", Value{{"state", "closed"}})},
        {"no server", without("server")},
        {"no news", without("news")},
        {"seven news", with("news", Value::array({1, 2, 3, 4, 5, 6, 7}))},
        {"news object", with("news", Value::object())},
        {"trailing text", document().dump() + " x"},
        {"not JSON", "<html>"},
        {"nested too deep", too_deep},
        {"a checked member given twice, wrong the last time",
            R"({"version":1,"locale":"en","server":{"state":"online"},"news":[],"version":2})"},
    };
    for (const auto& [name, body] : malformed) {
        SCOPED_TRACE(name);
        serve("en", body);
        EXPECT_EQ(site_fetch("en").key(), keys::format);
    }

    // A success status alone is not enough: 204 counts as a network failure, just like the 404 for
    // a language nobody serves here.
    server.set_reply(std::string(content_path) + "en", test::Reply{.status = 204});
    EXPECT_EQ(site_fetch("en").key(), keys::network);
    EXPECT_EQ(site_fetch("ru").key(), keys::network); // 404
}

TEST_F(Site, AKeyGivenTwiceTakesItsLastValue)
{
    // Repeated inside a news item, at the top, inside the server and the design: the document is taken, and
    // what the checks, the links and the page see is the last value of each.
    serve("en", std::string(R"({"version":2,"version":1,"locale":"de","locale":"en",)")
                + R"("server":{"state":"online","state":"maintenance","name":"Kestrova"},)"
                + R"("news":[{"title":"a","title":"b","path":"/en/news/x"}],)"
                + R"("design":{"supportUrl":"https://example.org/old","supportUrl":"https://example.org/help"}})");
    auto content = site_fetch("en");
    ASSERT_TRUE(content) << content.error().detail;
    // The first values, version 2 and locale "de", would each be refused on their own, so passing
    // shows that the checks look at the last ones.
    EXPECT_EQ((*content)["version"], 1);
    EXPECT_EQ((*content)["locale"], "en");
    EXPECT_EQ((*content)["news"][0]["title"], "b");
    // Title and path: the repeated title leaves one member, not two.
    EXPECT_EQ((*content)["news"][0].size(), 2u);
    EXPECT_TRUE(site_maintenance_active());
    EXPECT_EQ(site_links(), std::vector<std::string>{"https://example.org/help"});
}

TEST_F(Site, MaintenanceLastsNinetySecondsFromTheFetchStart)
{
    // Connects the shell's own question about maintenance to this state; the reset at the end of
    // the test undoes it for the tests that follow.
    install_site_answers();
    serve("en", document("en", "maintenance"));
    ASSERT_TRUE(site_fetch("en"));
    EXPECT_TRUE(shell::site_maintenance_active());
    clock.advance(89999ms);
    EXPECT_TRUE(site_maintenance_active());
    // A failed fetch changes nothing.
    serve("en", std::string("{}"));
    // This failure comes 1 ms before the window ends. It must neither close the window early nor
    // open a new one, so the next millisecond, 90,000 in all, ends it.
    EXPECT_EQ(site_fetch("en").key(), keys::format);
    EXPECT_TRUE(site_maintenance_active());
    clock.advance(1ms);
    EXPECT_FALSE(site_maintenance_active());

    serve("en", document("en", "maintenance"));
    ASSERT_TRUE(site_fetch("en"));
    EXPECT_TRUE(site_maintenance_active());
    serve("en", document("en", "online"));
    clock.advance(1s);
    ASSERT_TRUE(site_fetch("en"));
    // An "online" answer ends maintenance at once, 1 s into a window of 90.
    EXPECT_FALSE(site_maintenance_active());
    shell::reset_answers();
}

TEST_F(Site, FetchThatBeganLastWins)
{
    Value early = document("uk", "maintenance");
    early["design"] = {{"supportUrl", "https://t.me/early"}};
    Value late = document("en", "online");
    late["design"] = {{"supportUrl", "https://t.me/late"}};
    serve("uk", early);
    serve("en", late);
    // Holds back the answer for "uk", so that the fetch that begins first ends last.
    server.set_reply(std::string(content_path) + "uk", test::Reply{.head_delay = 500ms});

    auto slow = std::async(std::launch::async, [] { return site_fetch("uk"); });
    // Only once the request has arrived is it certain that the slow fetch has begun; advancing the
    // clock earlier could give it the later start.
    ASSERT_TRUE(server.wait_for_requests(std::string(content_path) + "uk", 1));
    clock.advance(1s);
    ASSERT_TRUE(site_fetch("en"));
    auto first = slow.get();
    ASSERT_TRUE(first); // answered to the page all the same
    // The slow fetch has finished by now, yet its link and its maintenance state are ignored,
    // because the "en" fetch began a second after it.
    EXPECT_EQ(site_links(), std::vector<std::string>{"https://t.me/late"});
    EXPECT_FALSE(site_maintenance_active());
}

TEST_F(Site, LinksComeFromTheirPlacesOnly)
{
    Value d = document();
    Value items = Value::array();
    // One more than the 12 entries that are read, so net13 must be missing from the list.
    for (int i = 1; i <= 13; ++i)
        items.push_back({{"url", "https://t.me/net" + std::to_string(i)}});
    Value menu = Value::array();
    menu.push_back({{"kind", "custom"}, {"url", "https://Kestrova.invalid:443/a"}});
    menu.push_back({{"kind", "page"}, {"url", "https://t.me/page"}});
    menu.push_back({{"kind", "custom"}, {"url", "https://t.me/net1"}}); // duplicates stay
    // These nine fill places 4 to 12 of the menu. They give no links themselves but use up the
    // limit, which leaves the custom entry after them in place 13, unread.
    for (int i = 4; i <= 12; ++i)
        menu.push_back({{"kind", "news"}, {"url", "https://t.me/news"}});
    menu.push_back({{"kind", "custom"}, {"url", "https://t.me/thirteenth"}});
    d["design"] = {{"supportUrl", "https://t.me/"}, {"networks", {{"items", items}}}, {"menu", menu}};
    serve("en", d);
    ASSERT_TRUE(site_fetch("en"));

    // The order is fixed: support address, networks, menu. Addresses come out normalized, so the
    // capital and the default port 443 of the first menu entry are gone.
    std::vector<std::string> expected = {"https://t.me/"};
    for (int i = 1; i <= 12; ++i)
        expected.push_back("https://t.me/net" + std::to_string(i));
    expected.push_back("https://kestrova.invalid/a");
    expected.push_back("https://t.me/net1");
    EXPECT_EQ(site_links(), expected);

    // An address without a path is the same as one with "/", so it matches the support link. The
    // match is on the whole address: net13 shares the host and is still refused.
    EXPECT_TRUE(site_link_allowed(*parse_url("https://t.me")));
    EXPECT_FALSE(site_link_allowed(*parse_url("https://t.me/net13")));

    // A newer fetch without links empties the list.
    serve("en", document());
    // Gives the new fetch a later start, so its empty set of links replaces the old one.
    clock.advance(1s);
    ASSERT_TRUE(site_fetch("en"));
    EXPECT_TRUE(site_links().empty());
}

TEST(SiteLinks, OnlyPlainHttpsAddressesQualify)
{
    const std::pair<Value, const char*> cases[] = {
        {"https://t.me/a", "https://t.me/a"},
        {"HTTPS://T.ME/a b", "https://t.me/a%20b"},
        {"https://t.me:443/a", "https://t.me/a"},
        {"http://t.me/a", nullptr},
        {"https://t.me:8443/a", nullptr},
        {"https://user@t.me/a", nullptr},
        {"https://:secret@t.me/a", nullptr},
        {"/relative", nullptr},
        {"mailto:a@t.me", nullptr},
        {5, nullptr},
        {nullptr, nullptr},
        {"https://t.me/" + std::string(1024 - 13, 'a'), "keep"},
        {"https://t.me/" + std::string(1024 - 12, 'a'), nullptr},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump().substr(0, 60));
        std::vector<std::string> list;
        add_site_link(list, &value);
        if (!expected)
            EXPECT_TRUE(list.empty());
        else
            EXPECT_EQ(list, std::vector<std::string>{std::string(expected) == "keep" ? value.get<std::string>() : expected});
    }
    std::vector<std::string> list;
    // A null pointer, unlike the JSON null in the table, stands for no value at all, and it too
    // adds nothing.
    add_site_link(list, nullptr);
    EXPECT_TRUE(list.empty());
}

TEST(SitePaths, OnlyTheSitesOwnPages)
{
    const std::string escaped_word = "%D0%BD%D0%BE%D0%B2%D0%B8%D0%BD%D0%B0";
    // The first block holds allowed paths, the second mostly near misses. A news name may contain
    // escapes of non-ASCII bytes, but not an escaped slash (%2F) or space (%20), nor a cut-off or
    // non-hex escape. The 1024 limit counts the name after "/news/", not the whole path. Some
    // pages exist in one form only: "/forum" passes and "/uk/forum" does not, "/uk/news" passes
    // and "/news" does not.
    const std::pair<std::string, bool> cases[] = {
        {"/uk", true},
        {"/en", true},
        {"/ru", true},
        {"/forum", true},
        {"/modules/support-tickets", true},
        {"/news/season-2_start", true},
        {"/news/" + escaped_word, true},
        {"/en/statistics", true},
        {"/uk/news", true},
        {"/ru/about", true},
        {"/uk/account", true},
        {"/uk/register", true},
        {"/ru/news/" + escaped_word, true},
        {"/uk/news/a1", true},
        {"/", false},
        {"", false},
        {"/news", false},
        {"/uk/", false},
        {"/UK", false},
        {"/de/news", false},
        {"/uk/news/a%2Fb", false},
        {"/news/a%20b", false},
        {"/news/a%8", false},
        {"/news/a%", false},
        {"/news/a%g0", false},
        {"/news/a.b", false},
        {"/news/", false},
        {"/news/" + std::string(1024, 'a'), true},
        {"/news/" + std::string(1025, 'a'), false},
        {"/forum/", false},
        {"/modules/other", false},
        {"/uk/news/a/b", false},
        {"/uk/forum", false},
        {"uk", false},
        {"//uk", false},
    };
    for (const auto& [path, allowed] : cases)
        EXPECT_EQ(site_path_allowed(path), allowed) << path.substr(0, 60);
}

// The page's rule for news paths runs the same table (ui/test/unit/site-paths.test.js), which also lists
// every site page the page links to from its fixtures: one rule on both sides, so a link the page shows
// can always be opened.
TEST(SitePaths, ThePagesTableAgreesWithTheRule)
{
    const auto table = Value::parse(test::read_file(KD_SITE_PATHS));
    // An empty list would let the loop below pass without checking anything; a missing one makes
    // at() throw, which fails the test as well.
    ASSERT_FALSE(table.at("news").empty());
    // Each entry is a pair of path and verdict, so refusals are compared too; the "formed" entries
    // are bare paths that must all be allowed.
    for (const auto& c : table.at("news"))
        EXPECT_EQ(site_path_allowed(c.at(0).get<std::string>()), c.at(1).get<bool>()) << c.at(0).get<std::string>().substr(0, 60);
    ASSERT_FALSE(table.at("formed").empty());
    for (const auto& path : table.at("formed"))
        EXPECT_TRUE(site_path_allowed(path.get<std::string>())) << path.get<std::string>();
}

} // namespace
} // namespace kd::site
