/*
 * Parses URL text into its parts with a state machine over code points, optionally against a base
 * URL, and writes the parts back as text. parse_url cleans the input and gives it to a Parser,
 * whose run() feeds code points to step(). A step changes the state, stores finished parts and may
 * ask through flags to see the same code point again or to start over. The end of the input passes
 * through the states as a code point of its own, so pending text is completed there. Parts are
 * percent-encoded as they are stored, which lets href() simply join them.
 */
#include "common/url.h"

#include "common/url_host.h"
#include "common/utf8.h"

#include <utility>
#include <vector>

namespace kd {

namespace {

using url_host::encode_utf8;
using url_host::hex_value;
using url_host::is_ascii_digit;
using url_host::is_ascii_hex_digit;

// 0xFFFFFFFF lies above the last code point, U+10FFFF, so it cannot clash with decoded input.
constexpr char32_t eof = char32_t(-1);

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Apart from c0_control and fragment, the sets widen step by step, so the order of the early
// returns matters. For example, '?' stays in a query but is encoded in a path, '/' stays in a path
// but is encoded in userinfo, and '$' is encoded only in a component.
bool in_set(unsigned char b, PercentEncodeSet set)
{
    // Controls, DEL and bytes of non-ASCII characters are encoded in every set.
    if (b <= 0x1F || b > 0x7E)
        return true;
    using S = PercentEncodeSet;
    switch (set) {
    case S::c0_control:
        return false;
    case S::fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case S::query:
    case S::special_query:
    case S::path:
    case S::userinfo:
    case S::component:
        break;
    }
    if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>')
        return true;
    if (set == S::query)
        return false;
    if (set == S::special_query)
        return b == '\'';
    if (b == '?' || b == '^' || b == '`' || b == '{' || b == '}')
        return true;
    if (set == S::path)
        return false;
    if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' || b == ']' || b == '|')
        return true;
    if (set == S::userinfo)
        return false;
    // '%' is encoded in this set alone, so existing escapes survive elsewhere: "%20" stays as it
    // is in a path but becomes "%2520" as a component.
    return b == '$' || b == '%' || b == '&' || b == '+' || b == ',';
}

void append_encoded_byte(std::string& out, unsigned char b, PercentEncodeSet set)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_set(b, set)) {
        out += '%';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    } else {
        out += static_cast<char>(b);
    }
}

void append_encoded(std::string& out, char32_t c, PercentEncodeSet set)
{
    if (c < 0x80) {
        append_encoded_byte(out, static_cast<unsigned char>(c), set);
        return;
    }
    // Beyond ASCII each UTF-8 byte is escaped on its own: U+00E9 is C3 A9 and gives "%C3%A9".
    std::string bytes;
    append_utf8(bytes, c);
    for (char b : bytes)
        append_encoded_byte(out, static_cast<unsigned char>(b), set);
}

// Takes raw input, where '|' may stand for ':'. The path state rewrites it, so stored segments are
// tested with the normalized form below.
bool is_windows_drive_letter(std::u32string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must fill the whole segment: "C|/x" and "C|" match, "C|x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignore_case(std::u32string_view a, std::u32string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// An escaped dot counts as a dot, so "%2E%2e" climbs a level just as ".." does.
bool is_single_dot(std::u32string_view s) { return s == U"." || equals_ignore_case(s, U"%2e"); }

bool is_double_dot(std::u32string_view s)
{
    return s == U".." || equals_ignore_case(s, U".%2e") || equals_ignore_case(s, U"%2e.")
        || equals_ignore_case(s, U"%2e%2e");
}

bool is_c0_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Undoes the joining in Parser::run(): "/a/b/" gives "a", "b" and an empty segment that preserves
// the trailing slash. "/" gives one empty segment, an empty path none.
std::vector<std::string> split_path(const Url& url)
{
    std::vector<std::string> segments;
    std::string_view path = url.path;
    if (path.empty())
        return segments;
    if (path.front() == '/')
        path.remove_prefix(1);
    for (;;) {
        std::size_t slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        path.remove_prefix(slash + 1);
    }
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The basic URL parser without a state override (no setters exist here).
class Parser {
public:
    Parser(std::u32string input, const Url* base) : m_input(std::move(input)), m_base(base) { }

    std::optional<Url> run();

private:
    // Reading past the end gives eof, which is how the states get their closing step.
    char32_t at(std::size_t i) const { return i < m_input.size() ? m_input[i] : eof; }
    // Lookahead: the text after the current code point, without that code point itself.
    std::u32string_view remaining() const
    {
        std::size_t next = m_pointer + 1;
        return next < m_input.size() ? std::u32string_view(m_input).substr(next) : std::u32string_view{};
    }
    // Depends on m_url.scheme, so it is false until a state has set the scheme.
    bool special() const { return is_special_scheme(m_url.scheme); }
    bool special_slash(char32_t c) const { return c == '/' || (c == '\\' && special()); }

    // Drops the last segment for "..". A lone drive letter in a file URL stays, so "C:" cannot be
    // climbed out of, and an empty list stays empty.
    void shorten_path()
    {
        if (m_url.scheme == "file" && m_segments.size() == 1 && is_normalized_windows_drive_letter(m_segments[0]))
            return;
        if (!m_segments.empty())
            m_segments.pop_back();
    }
    void copy_base_authority()
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }
    // false = failure
    bool step(char32_t c);

    std::u32string m_input;
    // Not owned and may be null; it must outlive run(). no_scheme fails on null before the
    // relative states dereference it.
    const Url* m_base;
    Url m_url;
    // Path segments, already encoded. run() joins them; an opaque path bypasses them and goes
    // straight into m_url.path.
    std::vector<std::string> m_segments;
    State m_state = State::scheme_start;
    // Raw code points of the part being read. A state empties it before handing over, except when
    // file_host passes on a drive letter.
    std::u32string m_buffer;
    std::size_t m_pointer = 0;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    // Stays set across later '@' signs, so whatever follows the first ':' goes to the password.
    bool m_password_token_seen = false;
    // Set by a step that hands the same code point to the next state instead of moving on.
    bool m_reconsume = false;
    // Set when the text turns out to have no scheme and must be read again from index 0.
    bool m_restart = false;
};

std::optional<Url> Parser::run()
{
    for (;;) {
        char32_t c = at(m_pointer);
        m_reconsume = false;
        m_restart = false;
        if (!step(c))
            return std::nullopt;
        // Both flags are tested before the eof check. For "img.png" the scheme state meets eof and
        // asks for a restart; leaving the loop there would lose the input.
        if (m_restart) {
            m_pointer = 0;
            continue;
        }
        if (m_reconsume)
            continue;
        if (c == eof)
            break;
        // A state that also consumes the next code point advances m_pointer itself, and this step
        // comes on top.
        ++m_pointer;
    }
    if (!m_url.opaque_path) {
        m_url.path.clear();
        // Each segment brings its own leading slash: "a" and "" give "/a/", and no segments give
        // an empty path.
        for (const std::string& segment : m_segments) {
            m_url.path += '/';
            m_url.path += segment;
        }
    }
    // The result is moved out, so a Parser is good for one run.
    return std::move(m_url);
}

// Handles one code point in the current state. False means the input is no URL and ends the parse.
// With neither flag set, run() moves on to the next code point, or stops if this one was eof.
bool Parser::step(char32_t c)
{
    switch (m_state) {
    case State::scheme_start:
        if (is_ascii_alpha(c)) {
            m_buffer += ascii_lower(c);
            m_state = State::scheme;
        } else {
            m_state = State::no_scheme;
            m_reconsume = true;
        }
        return true;

    case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += ascii_lower(c);
            return true;
        }
        if (c == ':') {
            m_url.scheme = encode_utf8(m_buffer);
            m_buffer.clear();
            if (m_url.scheme == "file") {
                m_state = State::file;
            } else if (special() && m_base != nullptr && m_base->scheme == m_url.scheme) {
                m_state = State::special_relative_or_authority;
            } else if (special()) {
                m_state = State::special_authority_slashes;
            } else if (!remaining().empty() && remaining().front() == '/') {
                m_state = State::path_or_authority;
                // Skips the slash just seen by lookahead, so the next step gets the code point
                // after it.
                ++m_pointer;
            } else {
                // No slash follows the colon, as in "mailto:x", so the path is kept as one string
                // and is not split into segments.
                m_url.opaque_path = true;
                m_state = State::opaque_path;
            }
            return true;
        }
        m_buffer.clear();
        m_state = State::no_scheme;
        m_restart = true;
        return true;

    case State::no_scheme:
        // Relative text needs a base, and a base with an opaque path can only take a new fragment.
        if (m_base == nullptr || (m_base->opaque_path && c != '#'))
            return false;
        if (m_base->opaque_path && c == '#') {
            m_url.scheme = m_base->scheme;
            m_url.path = m_base->path;
            m_url.opaque_path = true;
            m_url.query = m_base->query;
            m_url.fragment = std::string();
            m_state = State::fragment;
            return true;
        }
        m_state = m_base->scheme != "file" ? State::relative : State::file;
        m_reconsume = true;
        return true;

    case State::special_relative_or_authority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
            m_state = State::special_authority_ignore_slashes;
            ++m_pointer;
        } else {
            m_state = State::relative;
            m_reconsume = true;
        }
        return true;

    case State::path_or_authority:
        if (c == '/') {
            m_state = State::authority;
        } else {
            m_state = State::path;
            m_reconsume = true;
        }
        return true;

    case State::relative:
        // Set before special_slash() is asked, since that reads the scheme to decide whether '\'
        // counts as a slash.
        m_url.scheme = m_base->scheme;
        if (special_slash(c)) {
            m_state = State::relative_slash;
            return true;
        }
        // Starts from the base and then drops what the reference replaces: "?" keeps the path, "#"
        // and empty text also keep the query, and anything else loses the query and the last
        // segment. The base's fragment is never taken over.
        copy_base_authority();
        m_segments = split_path(*m_base);
        m_url.query = m_base->query;
        if (c == '?') {
            m_url.query = std::string();
            m_state = State::query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::fragment;
        } else if (c != eof) {
            m_url.query.reset();
            shorten_path();
            m_state = State::path;
            m_reconsume = true;
        }
        return true;

    case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
            m_state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            m_state = State::authority;
        } else {
            // One slash keeps the base's authority but not its path; m_segments is still empty, so
            // the path starts at the root.
            copy_base_authority();
            m_state = State::path;
            m_reconsume = true;
        }
        return true;

    case State::special_authority_slashes:
        m_state = State::special_authority_ignore_slashes;
        if (c == '/' && !remaining().empty() && remaining().front() == '/')
            ++m_pointer;
        else
            m_reconsume = true;
        return true;

    case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            m_state = State::authority;
            m_reconsume = true;
        }
        return true;

    case State::authority:
        if (c == '@') {
            // An earlier '@' turns out to belong to the credentials. In "a@b@h" the second '@'
            // finds "b" in the buffer, makes it "%40b" and leaves the username "a%40b". '%' is not
            // in the userinfo set, so the escape is not encoded twice.
            if (m_at_sign_seen)
                m_buffer.insert(0, U"%40");
            m_at_sign_seen = true;
            for (char32_t code_point : m_buffer) {
                // Only the first ':' separates the name from the password; "u:p:q@h" gives the
                // password "p%3Aq".
                if (code_point == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                append_encoded(m_password_token_seen ? m_url.password : m_url.username, code_point,
                               PercentEncodeSet::userinfo);
            }
            m_buffer.clear();
        } else if (c == eof || c == '?' || c == '#' || special_slash(c)) {
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            // Go back to the start of the host and read it again in the host state.
            m_pointer -= m_buffer.size();
            m_buffer.clear();
            m_state = State::host;
            m_reconsume = true;
        } else {
            m_buffer += c;
        }
        return true;

    case State::host:
        // Colons inside brackets belong to an address such as "[::1]" and do not start a port.
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return false;
            std::optional<std::string> host = url_host::parse_host(m_buffer, !special());
            if (!host)
                return false;
            m_url.host = std::move(*host);
            m_buffer.clear();
            m_state = State::port;
        } else if (c == eof || c == '?' || c == '#' || special_slash(c)) {
            // An empty host is refused here for special schemes; for others parse_host decides.
            if (special() && m_buffer.empty())
                return false;
            std::optional<std::string> host = url_host::parse_host(m_buffer, !special());
            if (!host)
                return false;
            m_url.host = std::move(*host);
            m_buffer.clear();
            m_state = State::path_start;
            m_reconsume = true;
        } else {
            if (c == '[')
                m_inside_brackets = true;
            if (c == ']')
                m_inside_brackets = false;
            m_buffer += c;
        }
        return true;

    case State::port:
        if (is_ascii_digit(c)) {
            m_buffer += c;
            return true;
        }
        if (c == eof || c == '?' || c == '#' || special_slash(c)) {
            if (!m_buffer.empty()) {
                std::uint32_t port = 0;
                for (char32_t d : m_buffer) {
                    port = port * 10 + (d - '0');
                    // Tested after each digit, so the value never passes 655359 and cannot
                    // overflow, however many digits come. Leading zeros do no harm.
                    if (port > 65535)
                        return false;
                }
                if (default_port(m_url.scheme) == port)
                    m_url.port.reset();
                else
                    m_url.port = static_cast<std::uint16_t>(port);
                m_buffer.clear();
            }
            m_state = State::path_start;
            m_reconsume = true;
            return true;
        }
        return false;

    case State::file:
        m_url.scheme = "file";
        m_url.host = std::string();
        if (c == '/' || c == '\\') {
            m_state = State::file_slash;
        } else if (m_base != nullptr && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_segments = split_path(*m_base);
            m_url.query = m_base->query;
            if (c == '?') {
                m_url.query = std::string();
                m_state = State::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            } else if (c != eof) {
                m_url.query.reset();
                if (!starts_with_windows_drive_letter(std::u32string_view(m_input).substr(m_pointer)))
                    shorten_path();
                else
                    m_segments.clear();
                m_state = State::path;
                m_reconsume = true;
            }
        } else {
            m_state = State::path;
            m_reconsume = true;
        }
        return true;

    case State::file_slash:
        if (c == '/' || c == '\\') {
            m_state = State::file_host;
        } else {
            if (m_base != nullptr && m_base->scheme == "file") {
                m_url.host = m_base->host;
                std::vector<std::string> base_segments = split_path(*m_base);
                if (!starts_with_windows_drive_letter(std::u32string_view(m_input).substr(m_pointer))
                    && !base_segments.empty() && is_normalized_windows_drive_letter(base_segments[0]))
                    m_segments.push_back(base_segments[0]);
            }
            m_state = State::path;
            m_reconsume = true;
        }
        return true;

    case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            // The delimiter is handed on, because the next state needs it to start the path, query
            // or fragment.
            m_reconsume = true;
            if (is_windows_drive_letter(m_buffer)) {
                // The buffer is not cleared: the path state carries on with the drive letter.
                m_state = State::path;
            } else if (m_buffer.empty()) {
                m_url.host = std::string();
                m_state = State::path_start;
            } else {
                std::optional<std::string> host = url_host::parse_host(m_buffer, !special());
                if (!host)
                    return false;
                if (*host == "localhost")
                    host->clear();
                m_url.host = std::move(*host);
                m_buffer.clear();
                m_state = State::path_start;
            }
        } else {
            m_buffer += c;
        }
        return true;

    case State::path_start:
        if (special()) {
            m_state = State::path;
            if (c != '/' && c != '\\')
                m_reconsume = true;
        } else if (c == '?') {
            m_url.query = std::string();
            m_state = State::query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::fragment;
        } else if (c != eof) {
            m_state = State::path;
            // A slash here is the leading separator and is consumed; any other code point already
            // belongs to the first segment.
            if (c != '/')
                m_reconsume = true;
        }
        return true;

    case State::path:
        if (c == eof || special_slash(c) || c == '?' || c == '#') {
            bool slash = special_slash(c);
            // A closing dot segment names a directory, so without a slash after it an empty
            // segment is added: "/a/b/.." becomes "/a/" and "/a/." becomes "/a/". With a slash the
            // next segment follows anyway, so "/a/../b" is "/b".
            if (is_double_dot(m_buffer)) {
                shorten_path();
                if (!slash)
                    m_segments.emplace_back();
            } else if (is_single_dot(m_buffer) && !slash) {
                m_segments.emplace_back();
            } else if (!is_single_dot(m_buffer)) {
                // Only the first segment of a file URL can be a drive; "C|" is stored as "C:", the
                // form shorten_path() recognises.
                if (m_url.scheme == "file" && m_segments.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                std::string segment;
                for (char32_t b : m_buffer)
                    append_encoded(segment, b, PercentEncodeSet::path);
                m_segments.push_back(std::move(segment));
            }
            m_buffer.clear();
            if (c == '?') {
                m_url.query = std::string();
                m_state = State::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            }
        } else {
            // Kept as code points until the segment ends; dot segments are recognised before encoding.
            m_buffer += c;
        }
        return true;

    case State::opaque_path:
        if (c == '?') {
            m_url.query = std::string();
            m_state = State::query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::fragment;
        } else if (c == ' ') {
            // A space right before "?" or "#" would be lost by trimming when the URL is parsed again.
            char32_t next = remaining().empty() ? eof : remaining().front();
            m_url.path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != eof) {
            // Only controls and non-ASCII are escaped here; quotes and angle brackets stay as
            // written.
            append_encoded(m_url.path, c, PercentEncodeSet::c0_control);
        }
        return true;

    case State::query:
        if (c == '#' || c == eof) {
            PercentEncodeSet set = special() ? PercentEncodeSet::special_query : PercentEncodeSet::query;
            // The transitions into this state set the query to an empty string first, so the
            // optional holds a value. The fragment state relies on the same rule.
            for (char32_t b : m_buffer)
                append_encoded(*m_url.query, b, set);
            m_buffer.clear();
            if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            }
        } else {
            m_buffer += c;
        }
        return true;

    case State::fragment:
        if (c != eof)
            append_encoded(*m_url.fragment, c, PercentEncodeSet::fragment);
        return true;
    }
    return false;
}

} // namespace

std::optional<Url> parse_url(std::string_view input, const Url* base)
{
    std::u32string code_points = url_host::decode_utf8(utf8_lossy(input));
    std::size_t begin = 0;
    std::size_t end = code_points.size();
    // Controls and spaces are trimmed only at the ends, while tabs and line breaks are removed
    // everywhere below. An inner space stays and is encoded later. Blank input becomes empty text,
    // which fails without a base.
    while (begin < end && is_c0_or_space(code_points[begin]))
        ++begin;
    while (end > begin && is_c0_or_space(code_points[end - 1]))
        --end;
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (!is_tab_or_newline(code_points[i]))
            cleaned += code_points[i];
    }
    return Parser(std::move(cleaned), base).run();
}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Works byte by byte and does not look for existing escapes; whether "%41" is encoded again
// depends on the set alone.
std::string percent_encode(std::string_view utf8, PercentEncodeSet set)
{
    std::string out;
    out.reserve(utf8.size());
    for (char b : utf8)
        append_encoded_byte(out, static_cast<unsigned char>(b), set);
    return out;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". '+' is left alone, and the result need
// not be valid UTF-8.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Missing digits read as 0, which is no hex digit, so a cut-off "%4" at the end is copied
        // unchanged.
        auto hi = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
        auto lo = static_cast<unsigned char>(i + 2 < text.size() ? text[i + 2] : 0);
        if (text[i] == '%' && is_ascii_hex_digit(hi) && is_ascii_hex_digit(lo)) {
            out += static_cast<char>(hex_value(hi) * 16 + hex_value(lo));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Url::href() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without this a path starting with an empty segment would read back as an authority.
        out += "/.";
    }
    out += path;
    // A present but empty query writes a bare "?", and a fragment a bare "#", whereas search() and
    // hash() return nothing for them.
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const
{
    if (!host)
        return {};
    if (!port)
        return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

} // namespace kd
