/*
 * Drives the HTTP agent against loopback servers and checks what it sends, how it delivers bodies,
 * when it gives up, which certificates it accepts and when it keeps a connection. Most tests take
 * one path: store a body, shape the reply, send a request, read the response, then compare the
 * result with the server's log. Case tables run in order against shared servers, so request
 * counts, replies tied to a request number and connection identities depend on what ran before. An
 * expected failure is recognised by its `network` key or its detail text.
 */
#include "common/http.h"

#include "common/text_keys.h"
#include "host/socket.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kd {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// Deterministic bytes that differ at every offset of a window, so that a misplaced byte shows.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // Without the `i / 251` term the bytes would repeat every 256 positions. With it, offset 0
    // gives 0 while offset 256 gives 33536 + 1, whose low byte is 1, so a block shifted by 256
    // bytes is noticed.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

Result<std::string> read_in_steps(HttpResponse& response, std::size_t step)
{
    std::string body;
    std::vector<std::byte> buffer(step);
    // A read may return fewer bytes than `step`; zero alone means the end. On a failure the bytes
    // gathered so far are dropped and just the error is returned.
    for (;;) {
        auto got = response.read(buffer);
        if (!got)
            return std::move(got).error();
        // Must come before the append, which would otherwise copy from beyond the end of the
        // buffer.
        if (*got > step)
            return fail(keys::network, "read returned more than asked");
        if (*got == 0)
            return body;
        body.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

Result<std::string> fetch(const HttpAgent& agent, const std::string& url)
{
    auto response = http_get_request(agent, url).send();
    if (!response)
        return std::move(response).error();
    // A body above this bound would come back cut to one byte more than the bound, not as an
    // error; the bodies fetched through this helper are far smaller. Reading to the end also lets
    // the connection serve the thread's next request.
    return response->read_up_to(16 * 1024 * 1024);
}

// Short limits for the time-out cases; the whole budget stays large so that it never decides them.
HttpLimits short_limits()
{
    // Each time-out case lowers one of these values and leaves the rest at 5 or 60 seconds, so the
    // limit under test is the first to run out.
    HttpLimits limits;
    limits.connect = 5s;
    limits.head = 5s;
    limits.read = 5s;
    limits.whole = 60s;
    return limits;
}

TEST(HttpAgent, StatusesOutsideFailureRangeAreAnswers)
{
    HttpServer server;
    server.put("/file", "body");
    // The target exists, so an agent that followed the redirect would show status 200 and a second
    // request for /file.
    server.set_reply("/moved", Reply{.status = 301, .set_headers = {{"Location", server.url("/file")}}});
    server.set_reply("/teapot", Reply{.status = 399});
    server.set_reply("/bad", Reply{.status = 400});
    server.set_reply("/error", Reply{.status = 500});
    server.set_reply("/last", Reply{.status = 599});

    struct Case {
        const char* name;
        const char* path;
        bool ok;
        int status;
    };
    static const Case cases[] = {
        {"200 is an answer", "/file", true, 200},
        {"301 is not followed", "/moved", true, 301},
        {"399 is an answer", "/teapot", true, 399},
        {"400 fails", "/bad", false, 400},
        {"404 fails", "/missing", false, 404},
        {"500 fails", "/error", false, 500},
        {"599 fails", "/last", false, 599},
    };
    HttpAgent agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_get_request(agent, server.url(c.path)).send();
        ASSERT_EQ(response.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(response->status(), c.status);
        } else {
            EXPECT_EQ(response.key(), keys::network);
            // A failed result carries no response object, so the status has to be found in the
            // error's detail.
            EXPECT_NE(response.error().detail.find(std::to_string(c.status)), std::string::npos);
        }
    }
    // The redirect target was never asked for.
    EXPECT_EQ(server.requests("/file").size(), 1u);
    // Seven cases must leave exactly seven requests; a retry of a failed status or a followed
    // redirect would raise the count.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(HttpAgent, SendsOnlyHostUserAgentAndCallerHeaders)
{
    HttpServer server;
    server.put("/blob", "0123456789");
    auto request = http_get_request(HttpAgent{}, server.url("/blob"));
    request.add_header("Accept-Encoding", "identity");
    request.add_header("Range", "bytes=2-5");
    request.add_header("If-Range", "\"tag\"");
    request.add_header("X-Empty", "");
    auto response = request.send();
    ASSERT_TRUE(response.ok()) << response.error().detail;

    auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].target, "/blob");
    std::vector<std::string> names;
    for (const auto& header : logged[0].headers)
        names.push_back(header.name);
    // The whole list is compared, order included, so a header the agent added on its own, such as
    // Accept, would fail here. It also proves that a header with an empty value is sent, not
    // dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept-Encoding", "Range", "If-Range", "X-Empty"}));
    EXPECT_EQ(logged[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(logged[0].header("accept-encoding"), "identity");
    EXPECT_EQ(logged[0].header("range"), "bytes=2-5");
    EXPECT_EQ(logged[0].header("if-range"), "\"tag\"");
    EXPECT_EQ(logged[0].header("x-empty"), "");
}

TEST(HttpAgent, RefusesHeadersThatWouldSplitTheRequest)
{
    HttpServer server;
    server.put("/file", "x");
    struct Case {
        const char* name;
        std::string_view header_name;
        std::string_view value;
    };
    // The NUL case passes its length of 3, because a view built from the plain literal would end
    // before the NUL and hold just "a".
    static const Case cases[] = {
        {"line feed in value", "Range", "bytes=0-\nX-Injected: 1"},
        {"carriage return in value", "Range", "a\rb"},
        {"NUL in value", "Range", std::string_view("a\0b", 3)},
        {"colon in name", "Bad:Name", "v"},
        {"space in name", "Bad Name", "v"},
        {"empty name", "", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = http_get_request(HttpAgent{}, server.url("/file"));
        // The result of adding a header is not looked at here; the refusal is expected from
        // `send`.
        request.add_header(c.header_name, c.value);
        auto response = request.send();
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.key(), keys::network);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpAgent, ResponseHeadersAreFoundIgnoringCaseAndBodiesAreNotDecoded)
{
    HttpServer server;
    // The body starts with the two bytes that open a gzip stream and the reply declares gzip, yet
    // the rest is plain text. An agent that tried to decode it would fail or change the bytes.
    const std::string raw = "\x1f\x8b not really gzip";
    server.put("/file", raw);
    server.set_reply("/file", Reply{.set_headers = {{"X-Custom-Thing", "  spaced value  "}, {"Content-Encoding", "gzip"}}});
    auto response = http_get_request(HttpAgent{}, server.url("/file")).send();
    ASSERT_TRUE(response.ok()) << response.error().detail;

    for (const char* name : {"X-Custom-Thing", "x-custom-thing", "X-CUSTOM-THING"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(response->header(name), "spaced value");
    }
    EXPECT_EQ(response->header("content-length"), std::to_string(raw.size()));
    // A name that is just the beginning of a received header's name must not match it.
    EXPECT_EQ(response->header("X-Custom"), std::nullopt);
    auto body = response->read_up_to(1024);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, raw);
}

TEST(HttpAgent, PullReaderDeliversTheWholeBodyInPiecesOfAtMostTheBufferSize)
{
    HttpServer server;
    // The extra 17 bytes keep the size from being a multiple of either step used on it: with 7777
    // the last piece holds 3837 bytes, with 1 MiB it holds 17.
    const std::string bytes = pattern(3 * 1024 * 1024 + 17);
    server.put("/big", bytes);
    // The chunk framing is written by hand: 5 bytes, 6 bytes, then the zero chunk that ends the
    // body, which makes the 11 bytes of "hello world". Content-Length is dropped because the
    // chunks alone define the length.
    server.set_reply("/chunked", Reply{.body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                                       .set_headers = {{"Transfer-Encoding", "chunked"}},
                                       .drop_headers = {"Content-Length"}});
    server.put("/chunked", "");
    server.put("/empty", "");
    // With neither a length nor chunks, the close of the connection is the one sign of the end,
    // and the agent must take it as a normal end.
    server.put("/unframed", "ends when the connection closes");
    server.set_reply("/unframed", Reply{.drop_headers = {"Content-Length"}});

    struct Case {
        const char* name;
        const char* path;
        std::size_t step;
        std::string expected;
    };
    const Case cases[] = {
        {"one byte at a time", "/unframed", 1, "ends when the connection closes"},
        {"odd step", "/big", 7777, bytes},
        {"step larger than the internal buffer", "/big", 1024 * 1024, bytes},
        {"chunked body", "/chunked", 3, "hello world"},
        {"empty body", "/empty", 16, ""},
    };
    HttpAgent agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_get_request(agent, server.url(c.path)).send();
        ASSERT_TRUE(response.ok()) << response.error().detail;
        auto body = read_in_steps(*response, c.step);
        ASSERT_TRUE(body.ok()) << body.error().detail;
        // The size is compared first to give a readable hint. The contents are compared inside
        // EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
        EXPECT_EQ(body->size(), c.expected.size());
        EXPECT_TRUE(*body == c.expected);
        // The end stays the end.
        std::byte spare[4];
        // Zero must be repeatable, since a caller may read once more after the end; it must not
        // turn into an error or a wait.
        auto again = response->read(spare);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, 0u);
    }
}

TEST(HttpAgent, SlowReaderGetsEveryByteOfALargeBody)
{
    // The caller falls behind the network, so the transfer must pause and resume without losing or
    // reordering bytes.
    HttpServer server;
    const std::string bytes = pattern(6 * 1024 * 1024);
    server.put("/big", bytes);
    auto response = http_get_request(HttpAgent{}, server.url("/big")).send();
    ASSERT_TRUE(response.ok()) << response.error().detail;
    std::string body;
    // At 100 KiB a read, 6 MiB needs at least 62 reads that return data, so the pause on every
    // eighth round happens at least eight times.
    std::vector<std::byte> buffer(100 * 1024);
    for (int round = 0;; ++round) {
        if (round % 8 == 0)
            std::this_thread::sleep_for(2ms); // lets the network outrun the reader
        auto got = response->read(buffer);
        ASSERT_TRUE(got.ok()) << got.error().detail;
        if (*got == 0)
            break;
        body.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    EXPECT_TRUE(body == bytes);
}

TEST(HttpAgent, ReadUpToStopsOneByteBeyondTheLimit)
{
    HttpServer server;
    // The one extra byte is how a caller tells a body that exactly fills the limit from one that
    // is too long: 100,000 bytes come back as 100,000, while 500,000 come back as 100,001. The
    // call succeeds in both cases, so the caller has to compare the size.
    const std::size_t limit = 100'000;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;
    };
    static const Case cases[] = {
        {"below the limit", limit - 1, limit - 1},
        {"at the limit", limit, limit},
        {"one byte over", limit + 1, limit + 1},
        {"far over", 5 * limit, limit + 1},
        {"empty", 0, 0},
    };
    HttpAgent agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pattern(c.size);
        const std::string path = "/body-" + std::to_string(c.size);
        server.put(path, bytes);
        auto response = http_get_request(agent, server.url(path)).send();
        ASSERT_TRUE(response.ok()) << response.error().detail;
        auto body = response->read_up_to(limit);
        ASSERT_TRUE(body.ok()) << body.error().detail;
        EXPECT_EQ(body->size(), c.expected);
        EXPECT_TRUE(*body == bytes.substr(0, c.expected));
    }
}

TEST(HttpAgent, TimeLimitsEndStalledRequests)
{
    HttpServer server;
    for (const char* path : {"/late-head", "/stall", "/drip"})
        server.put(path, pattern(100));
    server.set_reply("/late-head", Reply{.head_delay = 30s});
    // Ten of the 100 bytes arrive and then the connection goes quiet, which is why both stall
    // cases expect exactly 10 bytes before the failure.
    server.set_reply("/stall", Reply{.stall_after = 10});
    server.set_reply("/drip", Reply{.drip_bytes = 1, .drip_interval = 10ms});

    struct Case {
        const char* name;
        const char* path;
        HttpLimits limits;
        bool head_ok;
        bool body_ok;
        // For the case that succeeds this is the size of the whole body.
        std::size_t bytes_before_failure;
    };
    // Starts from the short limits and changes one of them, so a row of the table shows just the
    // limit that matters. In the last stall case, for example, 300 ms of whole budget runs out
    // long before the 5 s read limit.
    auto with = [](auto change) {
        HttpLimits limits = short_limits();
        change(limits);
        return limits;
    };
    const Case cases[] = {
        {"head later than the head limit", "/late-head", with([](HttpLimits& l) { l.head = 200ms; }), false, false, 0},
        {"head later than the whole budget", "/late-head", with([](HttpLimits& l) { l.whole = 200ms; }), false, false, 0},
        {"no byte within the read limit", "/stall", with([](HttpLimits& l) { l.read = 200ms; }), true, false, 10},
        {"body beyond the whole budget", "/stall", with([](HttpLimits& l) { l.whole = 300ms; }), true, false, 10},
        // 100 pieces, 10 ms apart: the body takes far longer than one read limit, yet no read waits that long.
        {"slow but steady body", "/drip", with([](HttpLimits& l) { l.read = 300ms; }), true, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_get_request(HttpAgent(c.limits), server.url(c.path)).send();
        ASSERT_EQ(response.ok(), c.head_ok);
        if (!c.head_ok) {
            EXPECT_EQ(response.key(), keys::network);
            continue;
        }
        std::string body;
        // Declared outside the loop because its last value tells the two ways out apart: a success
        // of zero is the end of the body, an error is the time-out.
        Result<std::size_t> got = std::size_t{0};
        std::byte buffer[64];
        while ((got = response->read(buffer)).ok() && *got > 0)
            body.append(reinterpret_cast<const char*>(buffer), *got);
        EXPECT_EQ(got.ok(), c.body_ok);
        // Bytes that came in before the time-out are still handed to the caller; the error follows
        // them.
        EXPECT_EQ(body.size(), c.bytes_before_failure);
        if (!c.body_ok) {
            EXPECT_EQ(got.key(), keys::network);
            // A failure is final.
            EXPECT_EQ(response->read(buffer).key(), keys::network);
        }
    }
}

TEST(HttpAgent, SpentBudgetFailsAtOnceWithoutWaiting)
{
    HttpServer server;
    // An agent that did connect would face a minute without a head, so it could not pass by
    // getting a quick answer.
    server.set_default_reply(Reply{.head_delay = 60s});
    struct Case {
        const char* name;
        HttpLimits limits;
    };
    auto with = [](auto change) {
        HttpLimits limits;
        change(limits);
        return limits;
    };
    // Zero and negative limits count as already spent, not as "no limit". The other limits keep
    // their defaults, so one spent limit is enough to fail the request.
    const Case cases[] = {
        {"whole budget zero", with([](HttpLimits& l) { l.whole = 0ms; })},
        {"whole budget negative", with([](HttpLimits& l) { l.whole = -5ms; })},
        {"connect limit zero", with([](HttpLimits& l) { l.connect = 0ms; })},
        {"head limit zero", with([](HttpLimits& l) { l.head = 0ms; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_get_request(HttpAgent(c.limits), server.url("/any")).send();
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.key(), keys::network);
    }
    // No clock is needed: no connection was opened, so each request failed before it reached the
    // network. This holds for the head limit too, although the head would come after connecting.
    EXPECT_EQ(server.connection_count(), 0u);

    // A read limit of zero applies to the body, not to the head; a body that needs waiting for fails.
    server.set_default_reply(Reply{.stall_after = 0});
    // The head arrives but none of the three body bytes does, so `send` succeeds and the first
    // read would have to wait, which a limit of zero forbids.
    server.put("/file", "abc");
    HttpLimits limits;
    limits.read = 0ms;
    auto response = http_get_request(HttpAgent(limits), server.url("/file")).send();
    ASSERT_TRUE(response.ok()) << response.error().detail;
    std::byte buffer[8];
    auto got = response->read(buffer);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.key(), keys::network);
}

TEST(HttpAgent, BodyThatBreaksItsFramingFails)
{
    HttpServer server;
    const std::string bytes = pattern(1000);
    server.put("/short", bytes);
    // The head still announces 1000 bytes, so the close after 400 must be reported as a failure
    // and not taken for the end of the body.
    server.set_reply("/short", Reply{.close_after = 400});
    server.put("/overstated", bytes);
    // A single missing byte is enough: 1000 bytes arrive where 1001 were promised.
    server.set_reply("/overstated", Reply{.set_headers = {{"Content-Length", "1001"}}});
    server.put("/extra", bytes);
    server.set_reply("/extra", Reply{.extra_bytes = "trailing garbage"});

    struct Case {
        const char* name;
        const char* path;
        bool ok;
    };
    static const Case cases[] = {
        {"connection closed mid-body", "/short", false},
        {"Content-Length larger than the body", "/overstated", false},
        {"bytes beyond Content-Length are not delivered", "/extra", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_get_request(HttpAgent{}, server.url(c.path)).send();
        ASSERT_TRUE(response.ok()) << response.error().detail;
        // The bound is well above the body sizes, so reading goes on until the framing ends or
        // breaks. All three heads are valid, which is why the failure shows here and not in
        // `send`.
        auto body = response->read_up_to(10'000);
        ASSERT_EQ(body.ok(), c.ok);
        if (c.ok)
            EXPECT_TRUE(*body == bytes);
        else
            EXPECT_EQ(body.key(), keys::network);
    }
}

TEST(LoopbackServer, AnswersRangesAsAnUpdateHostDoes)
{
    HttpServer server;
    // A name of 64 hexadecimal digits has the form of a SHA-256 digest. The server derives the
    // quoted tag from such a name, gives none to /untagged, and uses the tag passed to `put` for
    // /custom.
    const std::string digest(64, 'a');
    const std::string blob = "/blobs/" + digest;
    const std::string tag = "\"" + digest + "\"";
    server.put(blob, "0123456789");
    server.put("/untagged", "0123456789");
    server.put("/custom", "0123456789", "W/\"x\"");
    server.set_reply(blob, 2, Reply{.ignore_range = true}); // only the second request for the blob

    struct Case {
        const char* name;
        std::string path;
        std::vector<test::Header> headers;
        int status;
        std::string body;
        std::optional<std::string> content_range;
        std::optional<std::string> etag;
    };
    // The first two rows must stay first, because the reply that ignores ranges is bound to the
    // blob's second request. The body has offsets 0 to 9: "7-" and "-3" both select 7 to 9, "8-20"
    // is cut to 8 to 9, and "10-" starts past the last byte and gets 416. A list of ranges, or an
    // If-Range that does not match, is answered with the whole body.
    const Case cases[] = {
        {"whole blob", blob, {}, 200, "0123456789", std::nullopt, tag},
        {"second request ignores its range", blob, {{"Range", "bytes=2-5"}}, 200, "0123456789", std::nullopt, tag},
        {"closed range", blob, {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10", tag},
        {"open range", blob, {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10", tag},
        {"suffix range", blob, {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10", tag},
        {"range past the end is cut", blob, {{"Range", "bytes=8-20"}}, 206, "89", "bytes 8-9/10", tag},
        {"range beyond the body", blob, {{"Range", "bytes=10-"}}, 416, "", "bytes */10", tag},
        {"matching If-Range", blob, {{"Range", "bytes=1-1"}, {"If-Range", tag}}, 206, "1", "bytes 1-1/10", tag},
        {"other If-Range", blob, {{"Range", "bytes=1-1"}, {"If-Range", "\"b\""}}, 200, "0123456789", std::nullopt, tag},
        {"several ranges", blob, {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", std::nullopt, tag},
        {"no tag for a name that is no digest", "/untagged", {{"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/10", std::nullopt},
        {"If-Range without a tag", "/untagged", {{"Range", "bytes=0-0"}, {"If-Range", tag}}, 200, "0123456789", std::nullopt, std::nullopt},
        {"configured tag", "/custom", {}, 200, "0123456789", std::nullopt, "W/\"x\""},
    };
    HttpAgent agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = http_get_request(agent, server.url(c.path));
        for (const auto& header : c.headers)
            request.add_header(header.name, header.value);
        auto response = request.send();
        if (c.status == 416) {
            // The agent fails every status of 400..599; the server's answer is seen in its detail only.
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error().detail, "HTTP status 416");
            continue;
        }
        ASSERT_TRUE(response.ok()) << response.error().detail;
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(response->header("Content-Range"), c.content_range);
        EXPECT_EQ(response->header("ETag"), c.etag);
        // For a partial answer this is the length of the part, so 4 for bytes 2 to 5; the full
        // size stands in Content-Range.
        EXPECT_EQ(response->header("Content-Length"), std::to_string(c.body.size()));
        auto body = response->read_up_to(100);
        ASSERT_TRUE(body.ok()) << body.error().detail;
        EXPECT_EQ(*body, c.body);
    }
    auto logged = server.requests(blob);
    // Ten of the thirteen rows ask for the blob. Numbers start at 1, so the request whose range
    // was ignored is logged as number 2.
    ASSERT_EQ(logged.size(), 10u);
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i].number, i + 1);
}

// A loopback port with nothing listening: a connection there is refused.
std::uint16_t closed_port()
{
    std::uint16_t port = 0;
    std::string error;
    // Port 0 lets the system choose a free port, and the call writes the choice to `port`. Closing
    // the socket straight away leaves a number that nothing answers on.
    host::net::Socket socket = host::net::listen_loopback(0, port, error);
    if (socket == host::net::no_socket)
        ADD_FAILURE() << error;
    else
        host::net::close_socket(socket);
    return port;
}

// A loopback socket that listens but never accepts: the system completes the TCP handshake, then nothing
// answers. Closed with the object.
class SilentListener {
public:
    SilentListener()
    {
        std::string error;
        m_socket = host::net::listen_loopback(0, m_port, error);
        if (m_socket == host::net::no_socket)
            ADD_FAILURE() << "cannot set up the listening socket: " << error;
    }
    ~SilentListener()
    {
        if (m_socket != host::net::no_socket)
            host::net::close_socket(m_socket);
    }
    // The destructor closes the socket, so a copy would close the same handle twice.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    host::net::Socket m_socket = host::net::no_socket;
    std::uint16_t m_port = 0;
};

// A TLS handshake that never completes is bounded by the connect limit alone: the request is never
// sent, so the head limit has not started, and the whole budget is far longer than the wait allowed.
TEST(HttpAgent, ConnectLimitCoversTheTlsHandshake)
{
    SilentListener listener;
    HttpLimits limits;
    limits.connect = 200ms;
    limits.head = 200ms;
    limits.read = 200ms;
    limits.whole = 30s;
    const auto started = std::chrono::steady_clock::now();
    // The https scheme makes the agent start a handshake once TCP is connected, and then wait for
    // an answer that the listener does not give.
    auto response = http_get_request(HttpAgent(limits), "https://127.0.0.1:" + std::to_string(listener.port()) + "/file")
                        .send();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.key(), keys::network);
    // The bound lies far from both outcomes, 200 ms and 30 s, so a slow machine does not fail the
    // test and the wrong limit cannot pass it.
    EXPECT_LT(waited, 15s) << "the whole budget, not the connect limit, ended the wait";
}

TEST(HttpAgent, IgnoresProxiesOfTheEnvironment)
{
    test::trust_test_ca();
    HttpServer plain;
    HttpServer secure(test::Tls::trusted);
    plain.put("/file", "plain");
    secure.put("/file", "secure");

    // A proxy address that refuses connections turns any use of these variables into a failed
    // fetch.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    std::vector<std::unique_ptr<test::ScopedEnv>> environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.push_back(std::make_unique<test::ScopedEnv>(name, proxy));
    environment.push_back(std::make_unique<test::ScopedEnv>("no_proxy", ""));
    environment.push_back(std::make_unique<test::ScopedEnv>("NO_PROXY", ""));

    HttpAgent agent;
    auto from_plain = fetch(agent, plain.url("/file"));
    ASSERT_TRUE(from_plain.ok()) << from_plain.error().detail;
    EXPECT_EQ(*from_plain, "plain");
    auto from_secure = fetch(agent, secure.url("/file"));
    ASSERT_TRUE(from_secure.ok()) << from_secure.error().detail;
    EXPECT_EQ(*from_secure, "secure");
    EXPECT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(secure.requests().size(), 1u);
}

TEST(HttpAgent, VerifiesServerCertificatesAgainstItsOwnRoots)
{
    HttpServer trusted(test::Tls::trusted);
    HttpServer untrusted(test::Tls::untrusted);
    HttpServer other_name(test::Tls::other_name);
    for (HttpServer* server : {&trusted, &untrusted, &other_name})
        server->put("/file", "secure body");
    // The agent is made before the root is added, so when this test runs on its own the first case
    // also shows that a later root reaches an existing agent.
    HttpAgent agent;
    test::trust_test_ca();
    struct Case {
        const char* name;
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"leaf of the added root", trusted.url("/file"), true},
        {"leaf of an unknown authority", untrusted.url("/file"), false},
        {"leaf of the added root for another host", other_name.url("/file"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = fetch(agent, c.url);
        ASSERT_EQ(body.ok(), c.ok) << (body.ok() ? "" : body.error().detail);
        if (c.ok)
            EXPECT_EQ(*body, "secure body");
        else
            EXPECT_EQ(body.key(), keys::network);
    }
    // The handshake fails before a request is sent, so the rejected servers must have logged none.
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_TRUE(other_name.requests().empty());
}

TEST(HttpAgent, OneAgentServesManyThreadsAtOnce)
{
    HttpServer server;
    const std::string bytes = pattern(200'000);
    server.put("/file", bytes);
    const HttpAgent agent;
    constexpr int threads = 8;
    constexpr int requests_each = 4;
    // Workers count their matching bodies and leave the assertions to the main thread, which reads
    // the total after joining them.
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            for (int j = 0; j < requests_each; ++j) {
                auto body = fetch(agent, server.url("/file"));
                if (body.ok() && *body == bytes)
                    ++good;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // All 8 x 4 = 32 bodies must match. A connection opened for each request would bring the count
    // checked next to 32 instead of 8.
    EXPECT_EQ(good.load(), threads * requests_each);
    // Each thread kept its connection for its next request.
    EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(threads));
}

TEST(HttpAgent, ReusesAConnectionOnlyAfterItsResponseEndedCleanly)
{
    HttpServer server;
    server.put("/small", "small body");
    // Large enough that nearly all of the body is still outstanding when the response is dropped
    // after one byte.
    server.put("/large", pattern(4'000'000));
    server.put("/stalled", pattern(100'000));
    server.set_reply("/stalled", Reply{.stall_after = 10});
    HttpLimits quick = short_limits();
    // Keeps the wait in the stalled case short. The agent is shared, so this limit also applies to
    // the reads of the other cases.
    quick.read = 50ms;
    const HttpAgent agent(quick);

    struct Case {
        const char* name;
        // A fatal assertion inside this function leaves just the function; the loop then carries
        // on with its own checks.
        std::function<void()> before; // the request made before /small on the same thread
        bool reused;
    };
    const Case cases[] = {
        {"whole body read", [&] { ASSERT_TRUE(fetch(agent, server.url("/small")).ok()); }, true},
        {"response destroyed mid-body",
         [&] {
             auto response = http_get_request(agent, server.url("/large")).send();
             ASSERT_TRUE(response.ok()) << response.error().detail;
             std::byte first[1];
             ASSERT_TRUE(response->read(first).ok());
         },
         false},
        {"body read failed",
         [&] {
             auto response = http_get_request(agent, server.url("/stalled")).send();
             ASSERT_TRUE(response.ok()) << response.error().detail;
             EXPECT_FALSE(response->read_up_to(1'000'000).ok());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // Taken between the two requests, so it names the connection that `before` used last. The
        // request for /small that follows either carries the same identity or shows a new
        // connection.
        const auto previous = server.requests().back().connection;
        auto body = fetch(agent, server.url("/small"));
        ASSERT_TRUE(body.ok()) << body.error().detail;
        EXPECT_EQ(*body, "small body");
        EXPECT_EQ(server.requests().back().connection == previous, c.reused);
    }
}

TEST(HttpAgent, ACachedConnectionThePeerClosedDoesNotFailTheNextRequest)
{
    // Both servers ask for the port, so that the second may bind it while the first one's closed
    // connection lingers.
    const std::uint16_t port = host::HttpServer().port();
    // Declared outside the block so that it outlives the first server and still holds that
    // server's connection when the second one starts.
    const HttpAgent agent;
    {
        host::HttpServer first({.port = port});
        ASSERT_EQ(first.setup_error(), "");
        first.put("/file", "first");
        auto body = fetch(agent, first.url("/file"));
        ASSERT_TRUE(body.ok()) << body.error().detail;
    } // closes the connection the agent keeps
    host::HttpServer second({.port = port});
    ASSERT_EQ(second.setup_error(), "");
    second.put("/file", "second");
    // Host and port are the same as before, so the kept connection looks usable although its peer
    // is gone. The agent has to notice this and open a new one; the body "second" proves that the
    // new server answered.
    auto body = fetch(agent, second.url("/file"));
    ASSERT_TRUE(body.ok()) << body.error().detail;
    EXPECT_EQ(*body, "second");
}

} // namespace
} // namespace kd
