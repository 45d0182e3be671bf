#pragma once

#include "common/http.h"
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kd::updater {

// The update-host address of one operation and the HTTP agent that all its requests use. Each
// operation makes its own; the blob transfer of an update uses the agent of its update.
struct ServerAddress {
    std::optional<std::string> base; // base URL without a trailing '/'; absent: offline
    HttpAgent agent;                 // present also offline (mod files always come from the default host)
};

// The agent's time limits: connect 12 s, response head 20 s, each read 20 s, whole request 1,800 s.
// (No redirect and no proxy are properties of every agent.)
HttpLimits update_host_limits();

// Parses an update-host address the caller has trimmed. Empty text is offline. Otherwise an absolute
// URL with a host, scheme https (or http on exactly 127.0.0.1), any port, no user name, password,
// query or fragment (not even an empty one); the base is its serialized form without trailing '/'.
// Fails with `address`.
Result<ServerAddress> parse_server_address(std::string_view text);

// Scheme, host and port of the default update-server address (of the build data): mod, initial-layer
// and launcher files live on that host whichever update server is configured.
std::string default_host_origin();

// The pauses before the second and third attempt of fetch_small_file.
inline constexpr std::chrono::milliseconds fetch_retry_pauses[] = {std::chrono::milliseconds(300),
    std::chrono::milliseconds(600)};

// GET base + "/" + name, up to three attempts. Answers the body of a 200 answer of at most limit
// bytes. Fails with `address` without a base (no request), `manifest` for a longer body, `network`
// for anything else (transport failure, time-out, any status but 200, a broken body). Only
// `network` is retried, after the pauses above, slept through kd::clock(). Blocks the caller; does
// not pass the pause/cancel gate.
Result<std::string> fetch_small_file(const ServerAddress& address, std::string_view name, std::size_t limit);

} // namespace kd::updater
