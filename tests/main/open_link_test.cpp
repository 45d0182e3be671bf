/*
 * Checks which addresses the open_link command hands to the browser, in what form, and how it
 * answers the others. Calls go through the command layer as JSON, so the tests see what a caller
 * sees: the answer "null" or a rejection text, while the fake desktop records what was opened.
 * Which site counts as the own one depends on process-wide build data, which the fixture replaces
 * for each test and puts back afterwards.
 */
#include "main/open_link.h"

#include "common/build_data.h"
#include "main/command_call.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace kd::app {
namespace {

using platform::DesktopCall;
using platform::fake_desktop;
using test::call_command;

class OpenLink : public testing::Test {
protected:
    // Keeps the whole build data from before the change. The destructor can then restore it even
    // after a test that replaces the data a second time, as the loopback test does.
    OpenLink() : m_saved(build_data())
    {
        BuildData data = m_saved;
        data.site_base = "https://kestrova.invalid";
        replace_build_data(data);
    }
    ~OpenLink() override { replace_build_data(m_saved); }

    static test::CallResult open(const std::string& href)
    {
        // The JSON library does the quoting, so an href with quotes or backslashes still arrives
        // as one string.
        return call_command("open_link", nlohmann::json{{"href", href}}.dump());
    }

private:
    BuildData m_saved;
};

struct LinkCase {
    const char* href;
    const char* opened; // the normalised address handed to the browser; nullptr: refused
};

// Each address opens as its normalised form, or is refused without reaching the browser.
template <std::size_t N>
void expect_links(const LinkCase (&cases)[N])
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        // Forgets the opens of the case before, so the counts below belong to this address alone.
        fake_desktop().reset();
        auto result = call_command("open_link", nlohmann::json{{"href", c.href}}.dump());
        if (!c.opened) {
            EXPECT_TRUE(result.rejected("Unsupported address"));
            EXPECT_EQ(fake_desktop().count(DesktopCall::open_url), 0u);
            continue;
        }
        EXPECT_TRUE(result.answered("null"));
        auto calls = fake_desktop().calls();
        // Exactly one call means that the desktop was asked for nothing else. On a mismatch the
        // assertion leaves this helper before calls[0] is read, which also skips the remaining
        // cases.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].argument, c.opened);
    }
}

TEST_F(OpenLink, BuiltInRuleThroughTheUrlParser)
{
    const LinkCase cases[] = {
        // Social hosts, with and without one "www.".
        {"https://t.me/kestrova", "https://t.me/kestrova"},
        {"https://www.t.me/kestrova", "https://www.t.me/kestrova"},
        {"https://telegram.me/kestrova", "https://telegram.me/kestrova"},
        {"https://telegram.dog/kestrova", "https://telegram.dog/kestrova"},
        {"https://discord.gg/abc", "https://discord.gg/abc"},
        {"https://www.discord.com/invite/abc", "https://www.discord.com/invite/abc"},
        {"https://discordapp.com/invite/abc", "https://discordapp.com/invite/abc"},
        {"HTTPS://T.ME/kestrova?x=1#y", "https://t.me/kestrova?x=1#y"},
        {"https://t.me:443/a", "https://t.me/a"},
        {"https://www.www.t.me/kestrova", nullptr},
        {"https://t.me/", nullptr},
        {"https://t.me", nullptr},
        {"https://t.me?start=1", nullptr},
        {"http://t.me/kestrova", nullptr},
        {"https://t.me:8443/kestrova", nullptr},
        {"https://user@t.me/kestrova", nullptr},
        {"https://:pw@t.me/kestrova", nullptr},
        {"https://t.me.evil.invalid/kestrova", nullptr},
        {"https://evilt.me/kestrova", nullptr},
        {"https://xn--t-me-.invalid/kestrova", nullptr},
        // The own site, on its pages only.
        {"https://kestrova.invalid/uk", "https://kestrova.invalid/uk"},
        {"https://kestrova.invalid:443/en/news", "https://kestrova.invalid/en/news"},
        {"https://KESTROVA.invalid/ru/news/%D0%BD%D0%BE%D0%B2%D0%B8%D0%BD%D0%B0", "https://kestrova.invalid/ru/news/%D0%BD%D0%BE%D0%B2%D0%B8%D0%BD%D0%B0"},
        {"https://kestrova.invalid/ru/news/новина", "https://kestrova.invalid/ru/news/%D0%BD%D0%BE%D0%B2%D0%B8%D0%BD%D0%B0"},
        {"https://kestrova.invalid/uk?x=1", nullptr},
        {"https://kestrova.invalid/uk?", nullptr},
        {"https://kestrova.invalid/uk#top", nullptr},
        {"https://www.kestrova.invalid/uk", nullptr},
        {"https://kestrova.invalid:8443/uk", nullptr},
        {"http://kestrova.invalid/uk", nullptr},
        {"wss://kestrova.invalid/uk", nullptr},
        {"https://kestrova.invalid/uk/", nullptr},
        {"https://kestrova.invalid/admin", nullptr},
        {"https://kestrova.invalid.evil.invalid/uk", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    expect_links(cases);
}

// The local demo host's site is plain http on 127.0.0.1: its pages open on exactly that origin.
TEST_F(OpenLink, OwnSiteOnAPlainLoopbackOrigin)
{
    BuildData data = build_data();
    // Scheme, host and port must all equal this base: https, port 47632 or no port at all is
    // refused. Social links do not depend on it and still open.
    data.site_base = "http://127.0.0.1:47631";
    replace_build_data(data);
    const LinkCase cases[] = {
        {"http://127.0.0.1:47631/uk", "http://127.0.0.1:47631/uk"},
        {"http://127.0.0.1:47631/en/news", "http://127.0.0.1:47631/en/news"},
        {"http://127.0.0.1:47631/admin", nullptr},
        {"http://127.0.0.1:47632/uk", nullptr},
        {"http://127.0.0.1/uk", nullptr},
        {"https://127.0.0.1:47631/uk", nullptr},
        {"http://user@127.0.0.1:47631/uk", nullptr},
        {"https://t.me/kestrova", "https://t.me/kestrova"},
    };
    expect_links(cases);
}

TEST_F(OpenLink, RefusalsAndFailures)
{
    for (const char* href : {"", "not a url", "/uk", "https://", "https://exa mple.invalid/"})
        EXPECT_TRUE(open(href).rejected("Invalid URL")) << href;
    // Self-test refuses even a link that is otherwise allowed. Parsing still comes first, so "not
    // a url" keeps its "Invalid URL" answer.
    test::enter_self_test();
    EXPECT_TRUE(open("https://t.me/kestrova").rejected("Unsupported address"));
    EXPECT_TRUE(open("not a url").rejected("Invalid URL"));
    // Without a command line self-test no longer applies, so the same link passes the rule again
    // and reaches the browser, whose failure has a message of its own.
    platform::fake().set_command_line(std::nullopt);
    fake_desktop().fail(DesktopCall::open_url, "no browser");
    EXPECT_TRUE(open("https://t.me/kestrova").rejected("Cannot start browser"));
}

} // namespace
} // namespace kd::app
