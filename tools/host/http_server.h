#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system unless given), plain or over TLS, whose
// every answer can be scripted: the loopback peer of the tests and the local demo host. Each connection
// runs on its own thread; the destructor ends them all and joins them.
//
// Natural answers (what a correct update host does), for a GET of a path put() on the server:
// - 200 with the bytes, "Content-Length" and, when the path has an entity tag, "ETag".
// - With a "Range" of one range ("bytes=a-b", "bytes=a-", "bytes=-n"): 206 with that slice,
//   "Content-Range: bytes a-b/size", "Content-Length" and "ETag". A range starting at or past the end:
//   416 with "Content-Range: bytes */size". Several ranges or a malformed one: the whole body, 200.
// - "If-Range" that differs from the path's entity tag (or any "If-Range" when the path has none):
//   the whole body, 200.
// - A path not put(): 404. A method other than GET: 405. A malformed request: 400, then close.
// Entity tag: by default, when the last component of the path is 64 lowercase hexadecimal digits,
// that digest in double quotes; put() can give another or none.
//
// Connections stay open for further requests unless the answer closes them (see Reply).
namespace kd::host {

struct Header {
    std::string name;
    std::string value;
};

// One request as received.
struct ServedRequest {
    std::string method;
    std::string target;          // as sent, query included
    std::string path;            // the target without its query
    std::vector<Header> headers; // in the order sent, names as sent
    std::size_t number = 0;      // 1 for the first request for this path, 2 for the next, ...
    std::size_t connection = 0;  // 1 for the first connection the server accepted, ...

    // The first header with that name, compared ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// Changes to the natural answer of one request. A default Reply changes nothing.
struct Reply {
    std::optional<int> status;               // replaces the status line's code (headers and body stay)
    std::optional<std::string> body;         // replaces the body chosen for the request (wrong content);
                                             // the natural Content-Length follows the new body
    std::vector<Header> set_headers;         // replaces the natural header of that name, or adds it
                                             // (wrong or malformed ETag, Content-Range, Content-Length,
                                             // Location for a redirect)
    std::vector<std::string> drop_headers;   // natural headers left out (missing ETag, ...); without a
                                             // Content-Length the body ends by closing the connection
    bool ignore_range = false;               // whole body with 200, whatever Range and If-Range say
    std::chrono::milliseconds head_delay{0}; // silence before the head is sent
    std::optional<std::size_t> stall_after;  // after this many body bytes, send nothing more and hold the
                                             // connection until the client closes it or the server stops
    std::optional<std::size_t> close_after;  // after this many body bytes, close (body shorter than its
                                             // Content-Length)
    std::string extra_bytes;                 // sent after the body, outside its Content-Length (a client
                                             // that honours Content-Length never delivers them; for a body
                                             // longer than asked, set body or drop Content-Length)
    std::size_t drip_bytes = 0;              // send the body in pieces of this size ...
    std::chrono::milliseconds drip_interval{0}; // ... with this pause after each piece
    std::uint64_t bytes_per_second = 0;      // bandwidth cap of this answer's connection (0: none)
    bool close = false;                      // close the connection after this answer
};

struct ServerOptions {
    SSL_CTX* tls = nullptr; // HTTPS with this context, which the server takes over; nullptr: plain HTTP
    std::uint16_t port = 0; // 0: any free port
};

class HttpServer {
public:
    // Binds and starts accepting at once. When the socket cannot be set up it serves nothing and
    // setup_error() says why.
    explicit HttpServer(ServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Empty once the server accepts connections.
    const std::string& setup_error() const;

    std::uint16_t port() const;
    std::string base_url() const;                // "http://127.0.0.1:<port>", or https (see net::tls_loopback_name)
    std::string url(std::string_view path) const; // base_url() + path; path starts with '/'

    // Serves bytes at path (exact match, without query). The second form sets the entity tag exactly
    // as it is sent (quotes included); nullopt sends none.
    void put(std::string path, std::string bytes);
    void put(std::string path, std::string bytes, std::optional<std::string> etag);

    // Scripts the answers for path: the reply for every request, or for its number-th request
    // (1-based; takes precedence). Also works for a path that was not put (its natural answer is 404).
    void set_reply(std::string path, Reply reply);
    void set_reply(std::string path, std::size_t number, Reply reply);
    // The reply for requests whose path has no script of its own.
    void set_default_reply(Reply reply);

    // Every request received so far, in arrival order (all paths, or one path).
    std::vector<ServedRequest> requests() const;
    std::vector<ServedRequest> requests(std::string_view path) const;

    // Waits until at least count requests (for path) have arrived; false after the timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_requests(std::string_view path, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Number of connections accepted so far.
    std::size_t connection_count() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace kd::host
