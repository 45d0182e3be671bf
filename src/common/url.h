#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// A parsed URL following the URL Standard (WHATWG). Every text field holds its serialized,
// percent-encoded form, exactly as the standard's getters expose it.
struct Url {
    std::string scheme; // lower case, without ":"
    std::string username;
    std::string password;
    // Serialized host: a domain in ASCII form, dotted IPv4, "[...]" IPv6, an opaque host, or
    // empty. Absent when the URL has no authority at all.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port; // absent also when it equals the scheme's default port
    // The serialized path (the pathname getter): "/seg/seg" segments, or the opaque path.
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query; // without "?"
    std::optional<std::string> fragment; // without "#"

    // The serialization: the normalised text that callers compare and open.
    std::string href() const;

    // The component getters of the standard.
    std::string protocol() const; // scheme + ":"
    std::string host_and_port() const; // the "host" getter: hostname plus ":port" when there is one
    std::string hostname() const; // empty when there is no host
    std::string port_text() const; // empty when there is no port
    std::string search() const; // "" or "?" + query
    std::string hash() const; // "" or "#" + fragment
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) as a URL, relative to `base` when given.
// `base` must itself come from parse_url. Answers nothing when the text is not a valid URL.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The standard's "domain to ASCII": UTS #46 ToASCII, non-transitional, with CheckBidi and
// CheckJoiners; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength follow `be_strict`.
// Then the empty-result and forbidden-domain-code-point checks. `domain` is UTF-8. When not strict,
// ASCII input is only lower-cased (an "xn--" label is not decoded and checked).
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// "ftp", "file", "http", "https", "ws", "wss".
bool is_special_scheme(std::string_view scheme);

// 21, 80, 443 for the special schemes that have one; nothing otherwise (also for "file").
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class PercentEncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
};

// UTF-8 percent-encodes every byte of `utf8` that lies in `set` (upper-case hex digits).
std::string percent_encode(std::string_view utf8, PercentEncodeSet set);

// Replaces every "%" followed by two hex digits with that byte; other bytes stay as they are.
std::string percent_decode(std::string_view text);

} // namespace kd
