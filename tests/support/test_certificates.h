#pragma once

#include <openssl/ssl.h>

#include <string>

// Certificates for loopback HTTPS peers, made with the crypto library when first needed; nothing is
// written to disk. Keys are P-256; leaves name IP 127.0.0.1 and DNS localhost.
namespace kd::test {

// The process-wide test certificate authority (PEM). Its leaves are trusted once trust_test_ca() ran.
const std::string& test_ca_pem();

// Adds the test authority to the HTTP agent's roots, once per process. Call before requests start.
void trust_test_ca();

enum class Issuer {
    test_ca,            // signed by the process-wide test authority
    test_ca_other_name, // signed by the test authority, naming only the host "elsewhere.invalid"
    untrusted,          // signed by a fresh authority that nothing trusts
};

// A server context (TLS 1.2 or newer) holding a new leaf certificate from that issuer; nullptr on
// failure. The caller owns it (SSL_CTX_free).
SSL_CTX* make_server_context(Issuer issuer);

} // namespace kd::test
