#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

// The HTTP agent's TLS policy, stated in the terms of the TLS library under curl: tls_policy_openssl.cpp
// where curl runs on OpenSSL (Linux), tls_policy_windows.cpp where it runs on Schannel (Windows; its NOTE
// says what it does not enforce yet). Each build compiles exactly one such file.
//
// The policy is the program's own, and nothing in the environment lowers it (OPENSSL_CONF, SSLKEYLOGFILE,
// SSL_CERT_FILE, SSL_CERT_DIR and the like):
// - TLS 1.2 or newer;
// - forward-secret AEAD suites only (ECDHE with AES-GCM or ChaCha20-Poly1305; TLS 1.3's own suites);
// - keys, groups and signatures of at least 112 bits of strength (OpenSSL's security level 2), which
//   refuses RSA keys under 2048 bits and SHA-1 or MD5 signatures in the chain and in the handshake;
// - the server certificate names its host in a subjectAltName; a name only in the subject's common name
//   is not accepted;
// - only the roots given are trusted, never a store of the machine;
// - no session secrets are written to a key log.
//
// A Schannel build keeps the same policy in its own file. Schannel cannot be given the suites, levels or
// name rules beforehand, so that file checks each connection once its handshake is done and before the
// first request goes out on it (check_tls_connection).
namespace kd::detail {

// What one transfer keeps for its TLS connections. It must outlive the transfer's curl handle.
struct TlsState {
    // The trusted roots as PEM text, fixed when the transfer was set up.
    std::shared_ptr<const std::string> roots;
    // The TLS library's own form of those roots, made on the transfer's first handshake.
    std::shared_ptr<const void> prepared;
};

// Sets the options on easy that apply the policy to every TLS connection of the transfer. A curl whose
// TLS library this file does not drive refuses the options, so that no request goes out without the
// policy. Answers curl's code for the first option refused.
CURLcode set_tls_policy(CURL* easy, TlsState& state);

// Checks the connection easy has just made, before a request is sent on it, for what the TLS library could
// not be made to refuse during the handshake. Answers why the connection breaks the policy, or an empty
// text when it holds (always where the library enforces the whole policy itself).
std::string check_tls_connection(CURL* easy);

// How check_tls_connection begins its answer for a suite the TLS library does not name well enough to be
// known as allowed (Wine's Schannel leaves ChaCha20-Poly1305 unnamed); such a connection is refused.
inline constexpr std::string_view unidentified_suite = "suite not identified by the TLS library";

} // namespace kd::detail
