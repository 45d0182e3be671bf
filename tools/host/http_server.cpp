/*
 * Serves in-memory bodies over HTTP/1.x on the loopback interface, plain or TLS, with replies that
 * can be scripted per path. One acceptor thread hands each connection to a thread of its own,
 * which loops through read_request, admit and respond until either side ends it. The public
 * methods run on the caller's threads and meet the connection threads in State, whose mutex guards
 * the resources, scripts, log and counters. A stop signal that the blocking waits also watch lets
 * the destructor end the threads before it frees what they use.
 */
#include "host/http_server.h"

#include "host/socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace kd::host {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// read_request tests this before each receive, so the buffered bytes can pass it by one chunk: up
// to 80 KiB with the 16 KiB chunk there.
constexpr std::size_t max_request_head = 64 * 1024;
constexpr std::size_t default_piece = 64 * 1024;

// Folds A to Z by hand, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Returns a copy of the first match; a later header of the same name is not looked at.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name)
{
    for (const auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

// Replaces the value of the first match and keeps that header's position and spelling; appends
// when there is none.
void set_header(std::vector<Header>& headers, std::string name, std::string value)
{
    for (auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

// Uppercase hex fails the test, so put gives such a path no automatic ETag.
bool is_digest(std::string_view text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The whole text must be digits: from_chars takes neither a leading space nor a sign for an
// unsigned type, and "12x" fails because end stops short. A value beyond 64 bits comes back as an
// error, so it gives nullopt too and is not wrapped.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A single byte range of a "Range" header, resolved against the size; nullopt when the header is not
// one well-formed range (the whole body is sent then).
struct RangeAnswer {
    bool satisfiable = false;
    // Both ends are inclusive and mean something only when satisfiable is true.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// Has three outcomes: nullopt makes respond send the whole body, an answer that is not satisfiable
// becomes 416, and a satisfiable one becomes 206 with first <= last < size.
std::optional<RangeAnswer> parse_range(std::string_view value, std::uint64_t size)
{
    value = trim(value);
    if (!value.starts_with("bytes="))
        return std::nullopt;
    value.remove_prefix(6);
    // A list of ranges would need a multipart answer, so it falls back to the whole body.
    if (value.find(',') != std::string_view::npos)
        return std::nullopt;
    auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto first_text = trim(value.substr(0, dash));
    auto last_text = trim(value.substr(dash + 1));
    RangeAnswer answer;
    // Nothing before the dash means the last N bytes. With size 1000, "bytes=-200" gives 800-999,
    // and "bytes=-5000" is cut to 0-999 by the min, which also keeps the subtraction from
    // wrapping.
    if (first_text.empty()) {
        auto suffix = parse_number(last_text);
        if (!suffix)
            return std::nullopt;
        if (*suffix == 0 || size == 0)
            return answer;
        answer.satisfiable = true;
        answer.first = size - std::min(*suffix, size);
        answer.last = size - 1;
        return answer;
    }
    auto first = parse_number(first_text);
    if (!first)
        return std::nullopt;
    // An open end such as "bytes=900-" runs to the last byte. The test for 0 keeps size - 1 from
    // wrapping; an empty body then fails the test of first below, whatever the range.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        auto given = parse_number(last_text);
        // An end before the start is a malformed range, not an unsatisfiable one, so the whole
        // body is sent.
        if (!given || *given < *first)
            return std::nullopt;
        // With size 1000, "bytes=900-5000" becomes 900-999.
        last = std::min(*given, last);
    }
    // "bytes=1000-" on 1000 bytes lands here: well formed, but past the end, hence 416.
    if (*first >= size)
        return answer;
    answer.satisfiable = true;
    answer.first = *first;
    answer.last = last;
    return answer;
}

// A status that a script makes up still gets a phrase, so the status line keeps its three parts.
const char* reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

struct Resource {
    // Shared, so that a request takes no copy of a large body (benchmarks serve hundreds of MiB).
    std::shared_ptr<const std::string> bytes;
    // Sent as it stands, so the value must already carry its quotes.
    std::optional<std::string> etag;
};

// The scripted replies of one path. A reply in numbered wins over every for the request with that
// number, counted from 1.
struct Script {
    std::optional<Reply> every;
    std::map<std::size_t, Reply> numbered;
};

// One accepted connection. The thread holds a reference to its slot, so the slot must keep its
// address until the thread is joined.
struct ConnectionSlot {
    std::thread thread;
    std::atomic<bool> done{false};
    net::Socket fd = net::no_socket; // registered while open, under the state mutex
};

} // namespace

std::optional<std::string> ServedRequest::header(std::string_view name) const
{
    return find_header(headers, name);
}

// What the server's threads share. The constructor sets tls_context, listen_fd and port before it
// starts the acceptor, so these are read without the lock; the containers, default_reply, accepted
// and the slots' fd need the mutex while threads run.
struct HttpServer::State {
    std::string setup_error;
    SSL_CTX* tls_context = nullptr;
    net::Socket listen_fd = net::no_socket;
    net::StopSignal stop; // readable once the server stops
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, Resource, std::less<>> resources;
    std::map<std::string, Script, std::less<>> scripts;
    Reply default_reply;
    std::vector<ServedRequest> log;
    // Requests seen per path, including paths without a resource; the new count becomes the
    // request's number.
    std::map<std::string, std::size_t, std::less<>> counts;
    std::list<ConnectionSlot> connections;
    std::size_t accepted = 0;

    // The order matters: signal first so that the waits return, then join the acceptor so that no
    // connection is added, then wake and join the connection threads, and free the listening
    // socket and TLS context once no thread can use them.
    ~State()
    {
        if (stop.valid())
            stop.signal();
        if (acceptor.joinable())
            acceptor.join();
        {
            // Wakes connections blocked in a send or receive; each thread closes its own descriptor.
            std::lock_guard lock(mutex);
            for (auto& slot : connections) {
                if (slot.fd != net::no_socket)
                    net::shutdown_socket(slot.fd);
            }
        }
        // The lock must be released before these joins, because each connection thread takes it to
        // clear its fd before it ends.
        for (auto& slot : connections) {
            if (slot.thread.joinable())
                slot.thread.join();
        }
        if (listen_fd != net::no_socket)
            net::close_socket(listen_fd);
        if (tls_context)
            SSL_CTX_free(tls_context);
    }

    // A timeout of 0 makes this a poll that does not block.
    bool stopping() const
    {
        const net::Socket sockets[] = {stop.socket()};
        bool ready[1] = {};
        return net::wait_readable(sockets, 0, ready) > 0;
    }

    // Sleeps for duration unless the server stops first; true when it stops.
    bool wait_or_stop(milliseconds duration) const
    {
        // A fixed deadline keeps the total right when the wait is split into several rounds.
        auto deadline = SteadyClock::now() + duration;
        for (;;) {
            // Rounding up avoids a run of zero-length waits in the last fraction of a millisecond.
            auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                return stopping();
            const net::Socket sockets[] = {stop.socket()};
            bool ready[1] = {};
            // Waits at most 60 seconds a round, so the cast to int cannot overflow for a long
            // duration; the loop then goes on with what is left.
            if (net::wait_readable(sockets, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)), ready) > 0)
                return true;
        }
    }

    // Runs on the acceptor thread until the stop signal is readable or the wait fails. Finished
    // connections are cleared away when the next one arrives, not when they end.
    void accept_loop()
    {
        for (;;) {
            const net::Socket sockets[] = {listen_fd, stop.socket()};
            bool ready[2] = {};
            if (net::wait_readable(sockets, -1, ready) < 0 || ready[1])
                return;
            if (!ready[0])
                continue;
            net::Socket fd = net::accept_connection(listen_fd);
            if (fd == net::no_socket)
                continue;

            // Held until the new thread has been assigned to its slot. The thread needs this mutex
            // before it can set done, so a slot is not seen as done with its thread still
            // unassigned.
            std::lock_guard lock(mutex);
            connections.remove_if([](ConnectionSlot& slot) {
                if (!slot.done.load())
                    return false;
                // A thread that has set done no longer needs the mutex, so joining it under the
                // lock cannot deadlock.
                slot.thread.join();
                return true;
            });
            // A std::list keeps the addresses of its elements when others are added or removed,
            // which the reference captured by the thread relies on.
            auto& slot = connections.emplace_back();
            slot.fd = fd;
            const std::size_t id = ++accepted;
            try {
                slot.thread = std::thread([this, &slot, fd, id] {
                    // An exception that left the thread's function would end the whole process, so
                    // it costs just this connection.
                    try {
                        serve_connection(fd, id);
                    } catch (...) {
                    }
                    {
                        // The fd is unregistered before it is closed. Otherwise the destructor
                        // could shut down a descriptor number that the system has already given to
                        // something else.
                        std::lock_guard held(mutex);
                        slot.fd = net::no_socket;
                    }
                    net::close_socket(fd);
                    slot.done.store(true);
                });
            } catch (...) {
                slot.fd = net::no_socket;
                slot.done.store(true);
                net::close_socket(fd);
            }
        }
    }

    // One connection's byte stream, plain or TLS.
    struct Stream {
        net::Socket fd = net::no_socket;
        SSL* ssl = nullptr;
        std::string pending; // received and not yet parsed

        ~Stream()
        {
            // Runs when serve_connection returns, while the socket is still open: the thread
            // closes the fd afterwards, so the TLS closing message can still be sent.
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
        }

        // Receives some bytes into pending; false on close, error or stop.
        bool receive(const State& state)
        {
            char chunk[16 * 1024];
            // OpenSSL may hold decrypted bytes from a record it has already read. The socket need
            // not become readable again for them, so waiting here could block with data at hand.
            if (!ssl || SSL_pending(ssl) == 0) {
                const net::Socket sockets[] = {fd, state.stop.socket()};
                bool ready[2] = {};
                if (net::wait_readable(sockets, -1, ready) < 0 || ready[1])
                    return false;
            }
            long got = 0;
            if (ssl) {
                got = SSL_read(ssl, chunk, sizeof chunk);
            } else {
                got = net::receive_some(fd, chunk, sizeof chunk);
            }
            // Zero is the peer's close and a negative value an error; both end the connection.
            if (got <= 0)
                return false;
            pending.append(chunk, static_cast<std::size_t>(got));
            return true;
        }

        // Loops because one call may take just part of the bytes. Returns false on the first
        // failure, when part of the data may already be sent.
        bool send_all(std::string_view bytes)
        {
            while (!bytes.empty()) {
                long sent = 0;
                if (ssl) {
                    // SSL_write takes an int length, so a large body goes out in calls of at most
                    // 1 MiB.
                    sent = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                } else {
                    sent = net::send_some(fd, bytes.data(), bytes.size());
                }
                if (sent <= 0)
                    return false;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            }
            return true;
        }

        // Holds the connection silent until the peer closes it or the server stops.
        void hold(const State& state)
        {
            for (;;) {
                // What the peer sends is thrown away, so a long hold does not pile up memory.
                pending.clear();
                if (!receive(state))
                    return;
            }
        }
    };

    // Takes one request head off the stream. On nullopt, malformed tells the two cases apart: true
    // for a head that deserves a 400, false for a connection that closed, failed or was stopped.
    std::optional<ServedRequest> read_request(Stream& stream, std::size_t connection_id, bool& malformed)
    {
        std::size_t end = 0;
        // Looks in pending before it receives, since the previous read may have brought the next
        // request along.
        while ((end = stream.pending.find("\r\n\r\n")) == std::string::npos) {
            if (stream.pending.size() > max_request_head) {
                malformed = true;
                return std::nullopt;
            }
            if (!stream.receive(*this))
                return std::nullopt;
        }
        std::string head = stream.pending.substr(0, end);
        // The 4 is the blank line's "\r\n\r\n". Bytes after it stay in pending for the next call.
        stream.pending.erase(0, end + 4);

        ServedRequest request;
        request.connection = connection_id;
        std::string_view rest(head);
        auto line_end = rest.find("\r\n");
        std::string_view request_line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
        auto first_space = request_line.find(' ');
        auto second_space = request_line.rfind(' ');
        // Finding the same space from both ends means there is just one, as in "GET /a", so the
        // version is missing.
        if (first_space == std::string_view::npos || second_space == first_space
            || !request_line.substr(second_space + 1).starts_with("HTTP/1.")) {
            malformed = true;
            return std::nullopt;
        }
        request.method = std::string(request_line.substr(0, first_space));
        request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
        // Cuts the query off: "/a?x=1" has the path "/a". Without a '?', find returns npos and
        // substr keeps the whole target. Resources, scripts and counts are looked up by this path.
        request.path = request.target.substr(0, request.target.find('?'));
        while (!rest.empty()) {
            line_end = rest.find("\r\n");
            std::string_view line = rest.substr(0, line_end);
            rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) {
                malformed = true;
                return std::nullopt;
            }
            request.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
        }
        return request;
    }

    // Logs the request and picks its reply and resource, under the lock.
    std::pair<Reply, std::optional<Resource>> admit(ServedRequest& request)
    {
        // Numbering, logging and choosing under one lock keeps the log in step with the counts and
        // gives two simultaneous requests for a path different numbers.
        std::lock_guard lock(mutex);
        // A new path starts from 0, so its first request is number 1. This must come before the
        // push, because the log stores a copy.
        request.number = ++counts[request.path];
        log.push_back(request);
        arrived.notify_all();

        // The choice is the numbered reply, then the path's general one, then the default. A
        // scripted reply replaces the default whole, so the default's rate cap does not carry over
        // to it.
        Reply reply = default_reply;
        if (auto script = scripts.find(request.path); script != scripts.end()) {
            if (auto numbered = script->second.numbered.find(request.number); numbered != script->second.numbered.end())
                reply = numbered->second;
            else if (script->second.every)
                reply = *script->second.every;
        }
        // Copying the resource shares its bytes, so a put on the same path during the transfer
        // does not disturb the body being sent.
        std::optional<Resource> resource;
        if (auto found = resources.find(request.path); found != resources.end())
            resource = found->second;
        return {std::move(reply), std::move(resource)};
    }

    // Sends one answer; false when the connection must close afterwards.
    bool respond(Stream& stream, const ServedRequest& request, const Reply& reply, const std::optional<Resource>& resource)
    {
        // Works out the natural answer first, then lays the script's changes over it, and last
        // sends it at the scripted pace.
        int status = 200;
        std::string own_body;  // a body of the server's own or the script's
        std::string_view body; // what is sent: own_body or a slice of the resource's bytes
        std::vector<Header> headers;
        if (request.method != "GET" && request.method != "HEAD") {
            status = 405;
            body = own_body = "method not allowed\n";
        } else if (!resource) {
            status = 404;
            body = own_body = "not found\n";
        } else {
            body = *resource->bytes;
            const std::uint64_t size = body.size();
            std::optional<RangeAnswer> range;
            if (auto range_header = request.header("Range"); range_header && !reply.ignore_range) {
                bool whole = false;
                // If-Range asks for the range only if the body is unchanged. Without an ETag here,
                // or with a different one, the whole body goes out with 200.
                if (auto if_range = request.header("If-Range"))
                    whole = !resource->etag || *if_range != *resource->etag;
                if (!whole)
                    range = parse_range(*range_header, size);
            }
            if (range && !range->satisfiable) {
                status = 416;
                body = {};
                headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
            } else if (range) {
                status = 206;
                // The + 1 is there because last is inclusive: 900-999 is 100 bytes.
                body = body.substr(range->first, range->last - range->first + 1);
                headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-"
                                                        + std::to_string(range->last) + "/" + std::to_string(size)});
            }
            if (resource->etag)
                headers.push_back({"ETag", *resource->etag});
        }
        // Applied after the natural answer, so a script can also answer for a path that has no
        // resource.
        if (reply.status)
            status = *reply.status;
        if (reply.body)
            body = own_body = *reply.body;
        // Counts the body without the extra bytes, and precedes the script's header changes so
        // that those can drop or falsify it.
        headers.insert(headers.begin(), Header{"Content-Length", std::to_string(body.size())});
        for (const auto& name : reply.drop_headers) {
            std::erase_if(headers, [&](const Header& header) { return equals_ignoring_ascii_case(header.name, name); });
        }
        for (const auto& header : reply.set_headers)
            set_header(headers, header.name, header.value);

        const bool head_only = request.method == "HEAD";
        std::string joined; // the body and the extra bytes, only when there are extra bytes
        if (!head_only && !reply.extra_bytes.empty())
            joined = std::string(body) + reply.extra_bytes;
        // A HEAD request sends no payload, though Content-Length still states the size of the
        // body.
        const std::string_view payload = head_only ? std::string_view() : reply.extra_bytes.empty() ? body : joined;
        // Reads the length back after the script's changes, since the client goes by what is
        // declared.
        auto declared = find_header(headers, "Content-Length");
        auto declared_length = declared ? parse_number(*declared) : std::nullopt;
        // The client can find the start of the next response only if the declared length equals
        // what is sent. With 10 body bytes and 3 extra ones, 10 is declared and 13 are sent, so
        // the connection has to close.
        const bool framed = head_only || (declared_length && *declared_length == payload.size());
        // Setting stall_after or close_after rules out reuse even when the value lies beyond the
        // end of the payload.
        bool keep_open = framed && !reply.close && !reply.close_after && !reply.stall_after
            && !equals_ignoring_ascii_case(request.header("Connection").value_or(""), "close");
        if (!keep_open)
            set_header(headers, "Connection", "close");

        // Waits before the first byte of the head; a stop during the wait drops the request
        // unanswered.
        if (reply.head_delay.count() > 0 && wait_or_stop(reply.head_delay))
            return false;

        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
        for (const auto& header : headers)
            head += header.name + ": " + header.value + "\r\n";
        head += "\r\n";
        if (!stream.send_all(head))
            return false;

        // The number of payload bytes to send; the full payload is declared in the head even when
        // this is smaller.
        std::size_t limit = payload.size();
        if (reply.stall_after)
            limit = std::min(limit, *reply.stall_after);
        if (reply.close_after)
            limit = std::min(limit, *reply.close_after);

        // drip_bytes sets the piece size when given. Otherwise a rate cap sends about 20 pieces a
        // second: 1,000,000 bytes a second gives 50,000 a piece. Below 20 bytes a second the
        // division gives 0, and the max raises it to 1, without which the loop would not advance.
        std::size_t piece = default_piece;
        if (reply.drip_bytes > 0)
            piece = reply.drip_bytes;
        else if (reply.bytes_per_second > 0)
            piece = static_cast<std::size_t>(std::max<std::uint64_t>(1, reply.bytes_per_second / 20));
        const auto started = SteadyClock::now();
        std::size_t sent = 0;
        while (sent < limit) {
            const std::size_t n = std::min(piece, limit - sent);
            if (!stream.send_all(payload.substr(sent, n)))
                return false;
            sent += n;
            // Pauses between pieces, not after the last one.
            if (reply.drip_interval.count() > 0 && sent < limit && wait_or_stop(reply.drip_interval))
                return false;
            if (reply.bytes_per_second > 0) {
                // Each due time is counted from the start, not from the previous piece, so small
                // delays do not add up. At 1,000,000 bytes a second, 50,000 bytes are due at 50 ms
                // and 100,000 at 100 ms.
                auto due = started + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(static_cast<double>(sent) / static_cast<double>(reply.bytes_per_second)));
                auto now = SteadyClock::now();
                if (due > now && wait_or_stop(std::chrono::ceil<milliseconds>(due - now)))
                    return false;
            }
        }
        // A stall at or past the end of the payload has nothing to hold back, so the connection
        // just closes.
        if (reply.stall_after && *reply.stall_after < payload.size()) {
            stream.hold(*this);
            return false;
        }
        return keep_open;
    }

    // Answers the requests of one connection in turn. It returns without closing fd, which stays
    // with the thread that called it.
    void serve_connection(net::Socket fd, std::size_t connection_id)
    {
        Stream stream;
        stream.fd = fd;
        if (tls_context) {
            stream.ssl = SSL_new(tls_context);
            if (!stream.ssl)
                return;
            SSL_set_fd(stream.ssl, static_cast<int>(fd)); // a Winsock SOCKET fits, as OpenSSL documents
            if (SSL_accept(stream.ssl) != 1) {
                ERR_clear_error();
                return;
            }
        }
        for (;;) {
            bool malformed = false;
            auto request = read_request(stream, connection_id, malformed);
            if (!request) {
                if (malformed)
                    stream.send_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            }
            // The local resource lives until respond returns, which sends from a view of its
            // bytes.
            auto [reply, resource] = admit(*request);
            if (!respond(stream, *request, reply, resource))
                break;
        }
        ERR_clear_error();
    }
};

// Takes over options.tls, which State's destructor frees. It does not throw when the signal or the
// socket cannot be set up: setup_error is filled and no acceptor starts, so callers must check it
// before using the port.
HttpServer::HttpServer(ServerOptions options) : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.tls_context = options.tls;
    if (!state.stop.valid()) {
        state.setup_error = "stop signal: " + net::last_error();
        return;
    }
    state.listen_fd = net::listen_loopback(options.port, state.port, state.setup_error);
    if (state.listen_fd == net::no_socket)
        return;
    // Comes last, because the new thread reads the fields set above without the lock.
    state.acceptor = std::thread([&state] { state.accept_loop(); });
}

// Defined here, where State is complete, as the unique_ptr needs; destroying it stops the server
// and blocks until its threads have ended.
HttpServer::~HttpServer() = default;

const std::string& HttpServer::setup_error() const
{
    return m_state->setup_error;
}

std::uint16_t HttpServer::port() const
{
    return m_state->port;
}

// Over TLS the URL carries a host name from tls_loopback_name instead of the address.
std::string HttpServer::base_url() const
{
    if (m_state->tls_context)
        return std::string("https://") + net::tls_loopback_name() + ":" + std::to_string(m_state->port);
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

std::string HttpServer::url(std::string_view path) const
{
    // Plain concatenation: path must bring its own leading slash, and nothing is escaped.
    return base_url() + std::string(path);
}

void HttpServer::put(std::string path, std::string bytes)
{
    std::optional<std::string> etag;
    // Without a slash, rfind returns npos and the + 1 wraps to 0, so the whole path is tested.
    std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    if (is_digest(last))
        etag = "\"" + std::string(last) + "\"";
    // The etag holds its own copy of the name, so moving path here does not leave it dangling.
    put(std::move(path), std::move(bytes), std::move(etag));
}

// Replaces a resource already stored at the path. Requests admitted earlier keep the old bytes
// through their shared pointer.
void HttpServer::put(std::string path, std::string bytes, std::optional<std::string> etag)
{
    std::lock_guard lock(m_state->mutex);
    m_state->resources[std::move(path)] = Resource{std::make_shared<const std::string>(std::move(bytes)), std::move(etag)};
}

// Replaces the path's general reply and leaves its numbered ones in place.
void HttpServer::set_reply(std::string path, Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts[std::move(path)].every = std::move(reply);
}

// number counts the path's requests from 1 since the server started, not from this call.
void HttpServer::set_reply(std::string path, std::size_t number, Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts[std::move(path)].numbered[number] = std::move(reply);
}

// Affects requests admitted from now on; one already being answered has its own copy.
void HttpServer::set_default_reply(Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->default_reply = std::move(reply);
}

// Returns a copy, so the caller can go through it while requests keep arriving.
std::vector<ServedRequest> HttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log;
}

std::vector<ServedRequest> HttpServer::requests(std::string_view path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<ServedRequest> matching;
    for (const auto& request : m_state->log) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

// Counts from the server's start, so requests that came before the call count too and it may
// return at once. False means that the timeout passed first. A request counts once it is logged,
// which is before its answer is sent.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->arrived.wait_for(lock, timeout, [&] { return m_state->log.size() >= count; });
}

bool HttpServer::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->arrived.wait_for(lock, timeout, [&] {
        // Uses find, since a path not yet requested has no entry, and so this returns false even
        // for a count of 0.
        auto found = m_state->counts.find(path);
        return found != m_state->counts.end() && found->second >= count;
    });
}

// Counts connections accepted since the start, closed ones included. Compared with the number of
// requests, it shows whether a client reuses its connections.
std::size_t HttpServer::connection_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->accepted;
}

} // namespace kd::host
