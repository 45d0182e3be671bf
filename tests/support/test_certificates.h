#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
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

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};

// A key with its certificate.
struct TestIdentity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
};

// How a test certificate is made; the weak choices exist to be refused.
enum class KeyKind { p256, rsa1024, rsa2048 };
enum class Digest { sha256, sha1, md5 }; // of the issuer's signature (MD5 needs an RSA issuer)

struct CertificateSpec {
    std::string common_name = "127.0.0.1";
    bool authority = false;
    KeyKind key = KeyKind::p256;
    Digest digest = Digest::sha256;
    // A leaf's subjectAltName; none: the leaf names its host only in the common name.
    std::optional<std::string> alt_names = "IP:127.0.0.1,DNS:localhost";
};

// A certificate made to spec, valid from an hour ago for a week, signed by issuer (self-signed when
// null). Throws std::runtime_error when the crypto library refuses a step.
TestIdentity make_test_identity(const CertificateSpec& spec, const TestIdentity* issuer = nullptr);

// The process-wide test authority, to sign leaves of a test's own making.
const TestIdentity& test_authority();

std::string certificate_pem(X509* cert);

// A server context holding leaf (its key and certificate), with the library's defaults otherwise; the
// caller sets protocols and suites. nullptr on failure; the caller owns it (SSL_CTX_free).
SSL_CTX* make_server_context(const TestIdentity& leaf);

// A server context (TLS 1.2 or newer) holding a new leaf certificate from that issuer; nullptr on
// failure. The caller owns it (SSL_CTX_free).
SSL_CTX* make_server_context(Issuer issuer);

} // namespace kd::test
