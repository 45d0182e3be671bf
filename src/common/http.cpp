#include "common/http.h"

#include "common/ascii.h"
#include "common/text_keys.h"
#include "common/tls_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace kd::detail {
// Generated at build time (tools/embed_root_certificates.cmake).
std::string_view builtin_root_certificates();
} // namespace kd::detail

namespace kd {

namespace {

// NOTE: the time limits run on the steady clock, not on kd::clock(): they bound real network waits,
// which a test clock cannot speed up. Tests shorten the limits instead.
using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;
using std::chrono::milliseconds;

constexpr const char* user_agent = "kestrova-drulk";
// Unread body bytes held per response; the transfer pauses when the next piece would not fit.
constexpr std::size_t body_buffer_capacity = 256 * 1024;
constexpr long receive_buffer_size = 64 * 1024;
// A response head larger than this is refused rather than stored.
constexpr std::size_t max_head_bytes = 256 * 1024;
// Longest single wait inside a poll when no deadline applies; the loop re-checks its state after it.
constexpr milliseconds idle_poll{1000};

Error network_error(std::string detail)
{
    return fail(keys::network, std::move(detail));
}

struct GlobalInit {
    CURLcode code = CURLE_OK;
};

const GlobalInit& global_init()
{
    static std::once_flag once;
    static GlobalInit init;
    std::call_once(once, [] { init.code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return init;
}

// The trusted roots as PEM text: those built in, and any a test added. A transfer keeps the text it
// started with; adding a root makes a new one.
struct RootStore {
    std::mutex mutex;
    std::shared_ptr<const std::string> pem =
        std::make_shared<const std::string>(detail::builtin_root_certificates());
};

RootStore& root_store()
{
    static RootStore store;
    return store;
}

std::shared_ptr<const std::string> current_roots()
{
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    return store.pem;
}


std::string_view trim_space(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool header_text_safe(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool header_name_valid(std::string_view name)
{
    return !name.empty() && header_text_safe(name) && name.find_first_of(": \t") == std::string_view::npos;
}

Deadline earlier(Deadline a, Deadline b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// A limit of zero or less is spent already; curl would read 0 as "no limit", so it never reaches curl.
bool spent(const std::optional<milliseconds>& limit)
{
    return limit && limit->count() <= 0;
}

long curl_milliseconds(milliseconds limit)
{
    return static_cast<long>(std::min<milliseconds::rep>(limit.count(), std::numeric_limits<long>::max()));
}

// The handles of this thread's last finished request, kept for the next one: the multi handle holds the
// connections curl keeps open, so that a worker making request after request to one host reuses them.
// Only a transfer that ended cleanly gives its handles back, after a reset that drops every option and
// callback pointing at it; anything else closes them with their connections.
struct IdleHandles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    IdleHandles() = default;
    IdleHandles(const IdleHandles&) = delete;
    IdleHandles& operator=(const IdleHandles&) = delete;
    ~IdleHandles() { close(); }

    void close()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

IdleHandles& idle_handles()
{
    thread_local IdleHandles idle;
    return idle;
}

} // namespace

struct HttpResponse::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool attached = false;
    char error_text[CURL_ERROR_SIZE] = {};

    // Body bytes received and not yet read: buffer[begin, end()).
    std::vector<std::byte> buffer;
    std::size_t begin = 0;
    bool paused = false;

    // Response head, filled by the header callback.
    int status = 0;
    bool head_done = false;
    std::size_t head_bytes = 0;
    std::vector<std::pair<std::string, std::string>> fields;

    detail::TlsState tls; // the roots and what the TLS policy keeps for the transfer's connections

    std::optional<SteadyClock::time_point> request_sent;
    Deadline whole_deadline;
    HttpLimits limits;

    bool finished = false;
    CURLcode result = CURLE_OK;
    std::optional<Error> failure; // final failure, repeated by every later read
    std::string callback_failure; // why a callback aborted the transfer

    Transfer() { buffer.reserve(body_buffer_capacity); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        // Removing a transfer cut short (a response destroyed mid-body, a failure) closes its connection;
        // only one that curl ended cleanly left its connection idle, with nothing unread on it.
        const bool clean = finished && result == CURLE_OK && callback_failure.empty() && !failure;
        bool removed = !attached || curl_multi_remove_handle(multi, easy) == CURLM_OK;
        IdleHandles& idle = idle_handles();
        if (clean && removed && easy && multi && !idle.easy) {
            curl_easy_reset(easy); // keeps the connections, forgets this transfer's buffers and callbacks
            idle.easy = std::exchange(easy, nullptr);
            idle.multi = std::exchange(multi, nullptr);
        }
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headers)
            curl_slist_free_all(headers);
    }

    std::size_t unread() const { return buffer.size() - begin; }

    Error transfer_error() const
    {
        if (!callback_failure.empty())
            return network_error(callback_failure);
        std::string detail = curl_easy_strerror(result);
        if (error_text[0] != '\0')
            detail += std::string(": ") + error_text;
        return network_error(std::move(detail));
    }

    // Runs the transfer until done() holds, the transfer ends, or the deadline passes (a failure).
    // deadline() is asked again after every step, since the request may be sent meanwhile.
    template<typename Done, typename DeadlineOf>
    Status pump(Done done, DeadlineOf deadline, std::string_view what)
    {
        for (;;) {
            if (done() || finished)
                return {};
            Deadline limit = deadline();
            auto now = SteadyClock::now();
            if (limit && now >= *limit)
                return network_error(std::string("timed out waiting for the ") + std::string(what));

            int running = 0;
            CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK)
                return network_error(curl_multi_strerror(code));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (done() || finished)
                return {};

            limit = deadline();
            now = SteadyClock::now();
            milliseconds wait = idle_poll;
            if (limit) {
                if (now >= *limit)
                    continue; // reported at the top of the loop
                // Round up so that a wait never ends just short of the deadline and spins.
                wait = std::min(wait, std::chrono::ceil<milliseconds>(*limit - now));
            }
            code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<milliseconds::rep>(wait.count(), 1)), nullptr);
            if (code != CURLM_OK)
                return network_error(curl_multi_strerror(code));
        }
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
    {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        try {
            // An empty buffer takes any piece, so that a piece larger than the buffer cannot stall.
            if (self->unread() > 0 && self->unread() + length > body_buffer_capacity) {
                self->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            // Drop the bytes already read before the vector would have to grow.
            if (self->begin > 0 && self->buffer.size() + length > self->buffer.capacity()) {
                self->buffer.erase(self->buffer.begin(), self->buffer.begin() + static_cast<std::ptrdiff_t>(self->begin));
                self->begin = 0;
            }
            auto* bytes = reinterpret_cast<const std::byte*>(data);
            self->buffer.insert(self->buffer.end(), bytes, bytes + length);
            return length;
        } catch (...) {
            self->callback_failure = "out of memory for the response body";
            return 0; // aborts the transfer
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
    {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        try {
            self->head_bytes += length;
            if (self->head_bytes > max_head_bytes) {
                self->callback_failure = "response head too large";
                return 0;
            }
            std::string_view line(data, length);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);

            if (line.starts_with("HTTP/")) {
                // A new response (after a 1xx one): only the last head counts.
                self->fields.clear();
                self->status = 0;
                auto space = line.find(' ');
                if (space != std::string_view::npos) {
                    auto code = line.substr(space + 1, 3);
                    int value = 0;
                    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
                    if (error == std::errc() && end == code.data() + code.size() && code.size() == 3)
                        self->status = value;
                }
            } else if (line.empty()) {
                if (self->status >= 200)
                    self->head_done = true;
            } else if (line.front() == ' ' || line.front() == '\t') {
                // An obsolete folded line continues the previous header's value.
                if (!self->fields.empty()) {
                    self->fields.back().second += ' ';
                    self->fields.back().second += trim_space(line);
                }
            } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
                self->fields.emplace_back(std::string(trim_space(line.substr(0, colon))),
                                          std::string(trim_space(line.substr(colon + 1))));
            }
            return length;
        } catch (...) {
            self->callback_failure = "out of memory for the response head";
            return 0;
        }
    }

    static int on_request_ready(void* user, char*, char*, int, int) noexcept
    {
        auto* self = static_cast<Transfer*>(user);
        try {
            // The connection is up and nothing has been sent on it: the last point to refuse its TLS.
            if (std::string refused = detail::check_tls_connection(self->easy); !refused.empty()) {
                self->callback_failure = "TLS policy: " + refused;
                return CURL_PREREQFUNC_ABORT;
            }
        } catch (...) {
            self->callback_failure = "out of memory checking the TLS connection";
            return CURL_PREREQFUNC_ABORT;
        }
        self->request_sent = SteadyClock::now();
        return CURL_PREREQFUNC_OK;
    }
};

HttpAgent::HttpAgent(HttpLimits limits) : m_limits(limits)
{
    (void)global_init();
}

HttpRequest::HttpRequest(std::string url, HttpLimits limits) : m_url(std::move(url)), m_limits(limits) { }

void HttpRequest::add_header(std::string_view name, std::string_view value)
{
    if (!header_name_valid(name) || !header_text_safe(value)) {
        m_bad_header = true;
        return;
    }
    // curl drops "Name:" with an empty value; "Name;" is its spelling of an empty header.
    if (value.empty())
        m_headers.push_back(std::string(name) + ";");
    else
        m_headers.push_back(std::string(name) + ": " + std::string(value));
}

HttpRequest http_get_request(const HttpAgent& agent, std::string url)
{
    return HttpRequest(std::move(url), agent.limits());
}

HttpRequest http_get_request_2(const HttpAgent& agent, std::string_view url)
{
    return http_get_request(agent, std::string(url));
}

Result<HttpResponse> HttpRequest::send() const
{
    const auto started = SteadyClock::now();
    if (global_init().code != CURLE_OK)
        return network_error(std::string("curl initialisation failed: ") + curl_easy_strerror(global_init().code));
    if (m_bad_header)
        return network_error("invalid request header");
    if (spent(m_limits.whole) || spent(m_limits.connect) || spent(m_limits.head))
        return network_error("time limit already spent");

    auto transfer = std::make_unique<HttpResponse::Transfer>();
    HttpResponse::Transfer& t = *transfer;
    t.limits = m_limits;
    if (m_limits.whole)
        t.whole_deadline = started + *m_limits.whole;

    if (IdleHandles& idle = idle_handles(); idle.easy) {
        t.easy = std::exchange(idle.easy, nullptr);
        t.multi = std::exchange(idle.multi, nullptr);
    } else {
        t.easy = curl_easy_init();
        t.multi = curl_multi_init();
    }
    if (!t.easy || !t.multi)
        return network_error("curl handle creation failed");

    bool has_accept = false;
    for (const auto& line : m_headers) {
        auto end = line.find_first_of(":;");
        if (equals_ignoring_ascii_case(std::string_view(line).substr(0, end), "Accept"))
            has_accept = true;
        curl_slist* next = curl_slist_append(t.headers, line.c_str());
        if (!next)
            return network_error("out of memory for request headers");
        t.headers = next;
    }
    if (!has_accept) {
        // Suppresses curl's default "Accept: */*": requests carry only what their caller asked for.
        curl_slist* next = curl_slist_append(t.headers, "Accept:");
        if (!next)
            return network_error("out of memory for request headers");
        t.headers = next;
    }

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(t.easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, t.error_text);
    set(CURLOPT_URL, m_url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_MAXREDIRS, 0L);
    // An empty proxy and a no-proxy list matching every host: proxy variables of the environment
    // (http_proxy, HTTPS_PROXY, ALL_PROXY, ...) are ignored.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent);
    set(CURLOPT_HTTPHEADER, t.headers);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_BUFFERSIZE, receive_buffer_size);

    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // No certificate file or folder of the machine: only the roots built in (and test roots).
    t.tls.roots = current_roots();
    if (code == CURLE_OK)
        code = detail::set_tls_policy(t.easy, t.tls);

    if (m_limits.connect)
        set(CURLOPT_CONNECTTIMEOUT_MS, curl_milliseconds(*m_limits.connect));
    // curl's own whole-transfer limit backs up the deadline kept here.
    if (m_limits.whole)
        set(CURLOPT_TIMEOUT_MS, curl_milliseconds(*m_limits.whole));

    set(CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_PREREQFUNCTION, &HttpResponse::Transfer::on_request_ready);
    set(CURLOPT_PREREQDATA, &t);
    if (code != CURLE_OK)
        return network_error(std::string("curl option: ") + curl_easy_strerror(code));

    if (CURLMcode added = curl_multi_add_handle(t.multi, t.easy); added != CURLM_OK)
        return network_error(curl_multi_strerror(added));
    t.attached = true;

    auto head_deadline = [&t]() -> Deadline {
        Deadline head;
        if (t.request_sent && t.limits.head)
            head = *t.request_sent + *t.limits.head;
        return earlier(t.whole_deadline, head);
    };
    KD_TRY(t.pump([&t] { return t.head_done; }, head_deadline, "response head"));
    if (!t.head_done) {
        if (t.finished && t.result != CURLE_OK)
            return t.transfer_error();
        return network_error("response ended without a head");
    }
    if (t.status >= 400 && t.status <= 599)
        return network_error("HTTP status " + std::to_string(t.status));
    return HttpResponse(std::move(transfer));
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) { }
HttpResponse::HttpResponse(HttpResponse&& other) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const
{
    return m_transfer ? m_transfer->status : 0;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const
{
    if (!m_transfer)
        return std::nullopt;
    for (const auto& [field, value] : m_transfer->fields) {
        if (equals_ignoring_ascii_case(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

Result<std::size_t> HttpResponse::read(std::span<std::byte> buffer)
{
    if (!m_transfer)
        return network_error("no response");
    Transfer& t = *m_transfer;
    if (buffer.empty())
        return std::size_t{0};

    if (t.unread() == 0 && !t.finished && !t.failure) {
        if (t.whole_deadline && SteadyClock::now() >= *t.whole_deadline) {
            t.failure = network_error("whole-request time limit spent");
        } else {
            if (t.paused) {
                t.paused = false;
                // May deliver the piece held back at once, through on_body.
                if (CURLcode resumed = curl_easy_pause(t.easy, CURLPAUSE_CONT); resumed != CURLE_OK)
                    t.failure = network_error(std::string("curl resume: ") + curl_easy_strerror(resumed));
            }
            if (!t.failure) {
                Deadline read_deadline;
                if (t.limits.read)
                    read_deadline = SteadyClock::now() + *t.limits.read;
                Deadline limit = earlier(t.whole_deadline, read_deadline);
                if (spent(t.limits.read))
                    t.failure = network_error("read time limit already spent");
                else if (auto pumped = t.pump([&t] { return t.unread() > 0; }, [limit] { return limit; }, "response body");
                         !pumped)
                    t.failure = std::move(pumped).error();
            }
        }
    }

    if (t.unread() > 0) {
        std::size_t n = std::min(buffer.size(), t.unread());
        std::memcpy(buffer.data(), t.buffer.data() + t.begin, n);
        t.begin += n;
        if (t.begin == t.buffer.size()) {
            t.buffer.clear();
            t.begin = 0;
        }
        return n;
    }
    if (t.failure)
        return *t.failure;
    if (t.finished) {
        if (t.result != CURLE_OK) {
            t.failure = t.transfer_error();
            return *t.failure;
        }
        return std::size_t{0};
    }
    // pump() returns only when bytes arrived, the transfer ended or it failed.
    t.failure = network_error("response body stalled");
    return *t.failure;
}

Result<std::string> HttpResponse::read_up_to(std::size_t limit)
{
    const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    constexpr std::size_t step = 64 * 1024;
    std::string body;
    while (body.size() < cap) {
        const std::size_t held = body.size();
        const std::size_t want = std::min(step, cap - held);
        body.resize(held + want);
        auto got = read(std::span(reinterpret_cast<std::byte*>(body.data()) + held, want));
        if (!got)
            return std::move(got).error();
        body.resize(held + *got);
        if (*got == 0)
            break;
    }
    return body;
}

void add_http_test_root(std::string_view pem)
{
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    std::string roots = *store.pem;
    if (!roots.empty() && roots.back() != '\n')
        roots += '\n';
    roots += pem;
    if (!roots.empty() && roots.back() != '\n')
        roots += '\n';
    store.pem = std::make_shared<const std::string>(std::move(roots));
}

} // namespace kd
