#pragma once

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The HTTP agent every request of the launcher goes through.
//
// Fixed behaviour, not settings: GET only; redirects are never followed (a 3xx comes back as its status);
// proxies are off even when the environment names one; HTTP/1.1; TLS under the agent's own policy
// (common/tls_policy.h: TLS 1.2 or newer, forward-secret AEAD suites, strong keys and signatures, a
// subjectAltName naming the host, no key log), with the peer's certificate and host name verified against
// the root certificates built into the program (the machine's store is never read); bodies are passed
// on exactly as sent (no content decoding, no Accept-Encoding of its own). A request carries only Host,
// a fixed User-Agent and the headers its caller adds.
//
// Every failure is the text key `network`, with the curl error or "HTTP status <n>" as detail.
namespace kd {

// Time limits of one request. An absent limit means none. A limit of zero or less is already spent:
// the request fails at once instead of waiting without limit.
struct HttpLimits {
    // Establishing the connection, TLS handshake included. Absent: the library's own limit (300 s).
    std::optional<std::chrono::milliseconds> connect = std::chrono::seconds(12);
    // From the moment the request is sent until the end of the response head.
    std::optional<std::chrono::milliseconds> head = std::chrono::seconds(20);
    // Each wait for body bytes: a read that gets no byte within it fails.
    std::optional<std::chrono::milliseconds> read = std::chrono::seconds(20);
    // The whole request from send() to the last byte of the body, time spent by the caller between reads
    // included.
    std::optional<std::chrono::milliseconds> whole = std::chrono::seconds(1800);
};

// Holds the settings requests are made with; copyable and shareable. Any number of threads may make
// requests through one agent at the same time and share nothing mutable. Each thread keeps the
// connection of its last cleanly finished request open and reuses it for its next request to the same
// host (the limits, proxy rule and TLS policy of every request still apply; a connection only ever
// enters the cache after passing the policy, and the Schannel check runs again on every request). A
// connection is never reused after a response destroyed mid-body or any failure; a cached connection the
// peer closed meanwhile is replaced without failing the request.
class HttpAgent {
public:
    explicit HttpAgent(HttpLimits limits = {});
    const HttpLimits& limits() const { return m_limits; }

private:
    HttpLimits m_limits;
};

class HttpResponse;

// One GET request, not yet sent. Made by http_get_request; callers may add headers or tighten the limits
// (for example the whole-request budget left to a download loop), then send it.
class HttpRequest {
public:
    HttpRequest(std::string url, HttpLimits limits);

    const std::string& url() const { return m_url; }
    HttpLimits& limits() { return m_limits; }
    const HttpLimits& limits() const { return m_limits; }

    // Adds "name: value" to the request, after any header added before. An empty value is sent as such.
    // A name or value holding CR, LF or NUL (or a name holding ':' or white space) makes send() fail.
    void add_header(std::string_view name, std::string_view value);

    // Connects, sends the request and waits for the response head, within the connect, head and whole
    // limits. Fails with `network` on a transport failure, a time-out or a status of 400..599. Any other
    // status (1xx excepted, 3xx included) is an answer: the caller decides what it accepts.
    Result<HttpResponse> send() const;

private:
    std::string m_url;
    HttpLimits m_limits;
    std::vector<std::string> m_headers; // "Name: value" lines
    bool m_bad_header = false;
};

// A GET request for url carrying the agent's limits and no header yet.
HttpRequest http_get_request(const HttpAgent& agent, std::string url);
// The same for a borrowed URL text, which the request copies.
HttpRequest http_get_request_2(const HttpAgent& agent, std::string_view url);

// A received response head with its body still to be read, pulled by the caller.
//
// Contract of the body reader:
// - read() returns between 1 and buffer.size() bytes, or 0 once the whole body has been delivered (the
//   body ended as its framing says: Content-Length, chunked end or connection close). It never returns 0
//   before that, except for an empty buffer.
// - A read fails with `network` when no byte arrives within the read limit, when the whole-request
//   budget is spent (checked at every read that still needs the network), when the connection breaks,
//   or when the body ends short of its Content-Length. Bytes that arrived before a failure are still
//   delivered first. A failure is final: every later read fails the same way.
// - Bytes beyond the response's Content-Length are never delivered.
// - Memory stays bounded whatever the body size: the network is read only as fast as the caller reads.
// - One thread at a time; the response may move between threads. Destroying it mid-body closes the
//   connection; destroying it after the whole body was read leaves the connection to the destroying
//   thread's next request.
class HttpResponse {
public:
    HttpResponse(HttpResponse&& other) noexcept;
    HttpResponse& operator=(HttpResponse&& other) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();

    int status() const;

    // The value of the first response header with that name, compared ignoring ASCII case, with
    // surrounding white space removed; nothing when the response has no such header.
    std::optional<std::string_view> header(std::string_view name) const;

    Result<std::size_t> read(std::span<std::byte> buffer);

    // Reads the body up to limit + 1 bytes, so that a result longer than limit tells "too large" without
    // ever holding more than that. Fails as read() does.
    Result<std::string> read_up_to(std::size_t limit);

    struct Transfer;

private:
    friend class HttpRequest;
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);

    std::unique_ptr<Transfer> m_transfer;
};

// Adds a root certificate (PEM) to those built in. For tests only, before any thread makes requests.
void add_http_test_root(std::string_view pem);

} // namespace kd
