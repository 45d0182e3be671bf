#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

// The HTTP agent's trust: exactly the root certificates built into the program (and those tests add),
// handed to the TLS library under curl in the form it takes. One implementation per TLS library:
// http_tls_openssl.cpp (Linux, OpenSSL) and http_tls_windows.cpp (Windows, Schannel).
namespace kd::detail {

// Generated at build time (tools/embed_root_certificates.cmake).
std::string_view builtin_root_certificates();

// Makes one transfer trust the roots. `hold` lives as long as the transfer and keeps what the TLS library
// needs of the roots while its connections run.
CURLcode set_tls_roots(CURL* easy, std::shared_ptr<const void>& hold);

// Adds roots (PEM) to those built in. For tests only, before any thread makes requests.
void add_tls_roots(std::string_view pem);

// Appends PEM text to a bundle, each block on lines of its own.
void append_pem(std::string& bundle, std::string_view pem);

} // namespace kd::detail
