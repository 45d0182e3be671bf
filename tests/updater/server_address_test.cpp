/*
 * Checks how an update server address is normalised or refused, and how a small file is fetched
 * from it with retries. parse_server_address yields an optional base and an HTTP agent, and
 * fetch_small_file uses both. The fetch tests talk to a local HTTP server that can be told how to
 * answer each request. RecordingClock stands in for the global clock, so the pauses between tries
 * are noted and not waited for, while the HTTP timeouts still pass in real time.
 */
#include "updater/server_address.h"

#include "common/build_data.h"
#include "common/clock.h"
#include "common/text_keys.h"
#include "support/http_server.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kd::updater {
namespace {

using namespace std::chrono_literals;

TEST(ServerAddress, ParsesOnlyUsableAddresses)
{
    // One host literal is split after \xBC because a hex escape takes in as many hex digits as
    // follow, and the c of "cher" is one.
    const struct {
        const char* text;
        std::optional<std::string> base; // none: `address`
    } cases[] = {
        {"https://updates.kestrova.invalid/updates", "https://updates.kestrova.invalid/updates"},
        {"https://Updates.Kestrova.INVALID/updates/", "https://updates.kestrova.invalid/updates"},
        {"HTTPS://h.example", "https://h.example"},
        {"https://h.example/", "https://h.example"},
        {"https://h.example//", "https://h.example"},
        {"https://h.example:8443/updates", "https://h.example:8443/updates"},
        {"https://h.example:443/updates", "https://h.example/updates"},
        {"https://b\xC3\xBC" "cher.example/x", "https://xn--bcher-kva.example/x"},
        {"http://127.0.0.1:8080/updates", "http://127.0.0.1:8080/updates"},
        {"http://127.0.0.1/", "http://127.0.0.1"},
        {"http://localhost/updates", std::nullopt},
        {"http://127.0.0.2/updates", std::nullopt},
        {"http://[::1]/updates", std::nullopt},
        {"http://h.example/updates", std::nullopt},
        {"ftp://h.example/updates", std::nullopt},
        {"file:///updates", std::nullopt},
        {"https://user@h.example/updates", std::nullopt},
        {"https://:secret@h.example/updates", std::nullopt},
        {"https://h.example/updates?channel=stable", std::nullopt},
        {"https://h.example/updates?", std::nullopt},
        {"https://h.example/updates#top", std::nullopt},
        {"https://h.example/updates#", std::nullopt},
        {"/updates", std::nullopt},
        {"updates.kestrova.invalid", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto address = parse_server_address(c.text);
        if (!c.base) {
            EXPECT_EQ(address.key(), keys::address);
            continue;
        }
        ASSERT_TRUE(address) << address.error().detail;
        EXPECT_EQ(address->base, c.base);
    }

    // Empty text is a valid setting that means offline: parsing succeeds, base stays empty and the
    // agent still carries its usual limits.
    auto offline = parse_server_address("");
    ASSERT_TRUE(offline);
    EXPECT_FALSE(offline->base);
    EXPECT_EQ(offline->agent.limits().connect, 12s);
    EXPECT_EQ(offline->agent.limits().head, 20s);
    EXPECT_EQ(offline->agent.limits().read, 20s);
    EXPECT_EQ(offline->agent.limits().whole, 1800s);
}

// The default-host rules compare the parsed base with the default address byte for byte: if it did not
// parse back to itself, they would never apply.
TEST(ServerAddress, DefaultAddressParsesBackToItself)
{
    // Covers both the build data in use and the defaults of a fresh BuildData. The list holds its
    // own strings, so the temporary may end before the loop body runs.
    for (const std::string& text : {build_data().default_update_server, BuildData{}.default_update_server}) {
        SCOPED_TRACE(text);
        auto address = parse_server_address(text);
        ASSERT_TRUE(address) << address.error().detail;
        EXPECT_EQ(address->base, text);
        EXPECT_TRUE(text.starts_with("https://") && text.ends_with("/updates"));
    }
}

// Records the sleeps instead of sleeping; the HTTP time limits run on real time.
class RecordingClock final : public Clock {
public:
    // Installs itself for as long as it lives. The destructor passes null and does not put back an
    // earlier clock, so these objects must not be nested.
    RecordingClock() { set_clock(this); }
    ~RecordingClock() override { set_clock(nullptr); }

    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override
    {
        // Locked here and in sleeps(), so the list may be read while another thread is recording.
        std::lock_guard held(m_mutex);
        m_sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    }
    std::vector<std::chrono::milliseconds> sleeps()
    {
        std::lock_guard held(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// A fetch makes at most three tries, with pauses of 300 and 600 ms between them and none after the
// last. Timeouts, broken bodies and any of the statuses tried here other than 200 are retried. A
// body over the limit fails at once with the manifest key, since the server did answer.
TEST(FetchSmallFile, RetriesOnlyNetworkFailures)
{
    const std::string body = "0123456789";
    const std::vector<std::chrono::milliseconds> retried = {300ms, 600ms};
    test::Reply silent;
    // Far longer than the 200 ms head limit set below, so the request times out.
    silent.head_delay = 10s;
    test::Reply not_found;
    not_found.status = 404;
    test::Reply redirect;
    redirect.status = 301;
    redirect.set_headers = {{"Location", "/elsewhere"}};
    test::Reply other_success;
    other_success.status = 203;
    test::Reply cut;
    cut.close_after = 4;
    test::Reply stalled;
    stalled.stall_after = 4;
    test::Reply oversized;
    // Eleven bytes against a limit of ten.
    oversized.body = body + "x";
    test::Reply exact;
    exact.body = body;

    const struct {
        const char* name;
        std::vector<std::optional<test::Reply>> replies; // per request; none: the natural answer
        bool put;
        // An empty key stands for success; that is what key() gives when there is no error.
        TextKey key;
        std::size_t requests;
        std::vector<std::chrono::milliseconds> sleeps;
    } cases[] = {
        {"answers at once", {}, true, {}, 1, {}},
        {"times out twice, then answers", {silent, silent}, true, {}, 3, retried},
        {"times out three times", {silent, silent, silent}, true, keys::network, 3, retried},
        {"absent", {}, false, keys::network, 3, retried},
        {"404 twice, then answers", {not_found, not_found}, true, {}, 3, retried},
        {"redirect not followed", {redirect, redirect, redirect}, true, keys::network, 3, retried},
        {"success other than 200", {other_success, other_success, other_success}, true, keys::network, 3, retried},
        {"body cut short once", {cut}, true, {}, 2, {300ms}},
        {"body stalls once", {stalled}, true, {}, 2, {300ms}},
        {"body one byte too long", {oversized}, true, keys::manifest, 1, {}},
        {"body of exactly the limit", {exact}, true, {}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpServer server;
        if (c.put)
            server.put("/updates/manifest.json", body);
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            if (c.replies[i])
                server.set_reply("/updates/manifest.json", i + 1, *c.replies[i]);
        auto address = parse_server_address(server.base_url() + "/updates");
        ASSERT_TRUE(address);
        // Short limits keep the cases quick: three timeouts take about 600 ms in place of a minute
        // at the usual 20 seconds each.
        HttpLimits quick = address->agent.limits();
        quick.head = 200ms;
        quick.read = 200ms;
        address->agent = HttpAgent(quick);

        // Created anew for each case, so its list holds only the pauses of this fetch.
        RecordingClock clock;
        auto fetched = fetch_small_file(*address, "manifest.json", body.size());
        EXPECT_EQ(fetched.key(), c.key) << (fetched ? "" : fetched.error().detail);
        if (fetched) {
            EXPECT_EQ(*fetched, body);
        }
        EXPECT_EQ(server.requests("/updates/manifest.json").size(), c.requests);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
    }
}

// Offline means no update host at all: not even the default one is asked.
TEST(FetchSmallFile, OfflineFailsWithoutARequest)
{
    test::HttpServer server;
    server.put("/updates/manifest.json", "0123456789");
    // The default address is pointed at a running server that has the file. Falling back to it
    // would therefore succeed and show up as a connection.
    BuildData data = build_data();
    data.default_update_server = server.base_url() + "/updates";
    test::ScopedBuildData scoped(std::move(data));

    auto offline = parse_server_address("");
    ASSERT_TRUE(offline);
    RecordingClock clock;
    // The key is that of an address problem, not a network one, so there is nothing to retry and
    // no pause.
    EXPECT_EQ(fetch_small_file(*offline, "manifest.json", 100).key(), keys::address);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(server.connection_count(), 0u);
}

} // namespace
} // namespace kd::updater
