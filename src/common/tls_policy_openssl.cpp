#include "common/tls_policy.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string_view>
#include <vector>

namespace kd::detail {

namespace {

// TLS 1.2 suites: ephemeral elliptic-curve key exchange with an AEAD cipher, nothing else. Named one by
// one rather than through the library's aliases, whose meaning shifts between versions.
constexpr const char* tls12_suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.3 suites are all forward-secret AEAD; the list still fixes them against a configuration that
// names others (the short-tag CCM_8 suite).
constexpr const char* tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// 112 bits: RSA and DH of 2048 bits, 224-bit curves, no SHA-1 or MD5 signatures.
constexpr int min_security_level = 2;

// The trusted roots, parsed once per set of roots. Parsing the whole bundle costs tens of milliseconds,
// far more than a handshake, so each connection gets the parsed certificates added to its store instead
// of the PEM text. X509 objects are reference-counted and safe to share between threads once built.
class RootList {
public:
    explicit RootList(std::string_view pem)
    {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!bio)
            return;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            m_certs.push_back(cert);
        ERR_clear_error(); // the end of the text reads as an error
        BIO_free(bio);
    }
    RootList(const RootList&) = delete;
    RootList& operator=(const RootList&) = delete;
    ~RootList()
    {
        for (X509* cert : m_certs)
            X509_free(cert);
    }

    bool add_to(X509_STORE* store) const
    {
        for (X509* cert : m_certs) {
            if (X509_STORE_add_cert(store, cert) != 1)
                return false;
        }
        return !m_certs.empty();
    }

private:
    std::vector<X509*> m_certs;
};

struct ParsedRoots {
    std::mutex mutex;
    std::shared_ptr<const std::string> source;
    std::shared_ptr<const RootList> parsed;
};

std::shared_ptr<const RootList> parsed_roots(const std::shared_ptr<const std::string>& pem)
{
    // Never destroyed: a connection on a thread that outlives main may still ask for it.
    static auto* cache = new ParsedRoots;
    std::lock_guard lock(cache->mutex);
    if (!cache->parsed || cache->source != pem) {
        cache->parsed = std::make_shared<const RootList>(pem ? std::string_view(*pem) : std::string_view());
        cache->source = pem;
    }
    return cache->parsed;
}

// The leaf names a DNS name or an IP address in a subjectAltName. Without one, curl's host check would
// fall back to the subject's common name.
bool has_alt_name(X509* leaf)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return false;
    bool found = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        found = name->type == GEN_DNS || name->type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return found;
}

// Called by OpenSSL for each certificate of the chain after its own checks; the leaf comes last (depth 0).
int verify_certificate(int preverified, X509_STORE_CTX* context) noexcept
{
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(context) != 0)
        return preverified;
    if (!has_alt_name(X509_STORE_CTX_get_current_cert(context))) {
        X509_STORE_CTX_set_error(context, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

// Runs when a connection starts TLS, after curl and the library's configuration file have set up the
// context: everything set here wins over them. `user` is the transfer's TlsState.
CURLcode on_tls_context(CURL*, void* context, void* user) noexcept
{
    auto& state = *static_cast<TlsState*>(user);
    auto* ssl_context = static_cast<SSL_CTX*>(context);
    try {
        if (!state.prepared)
            state.prepared = parsed_roots(state.roots);
    } catch (...) {
        return CURLE_OUT_OF_MEMORY;
    }

    // curl left the store empty: it is given no certificate file or folder.
    X509_STORE* store = SSL_CTX_get_cert_store(ssl_context);
    if (!store || !static_cast<const RootList*>(state.prepared.get())->add_to(store))
        return CURLE_SSL_CACERT_BADFILE;

    if (SSL_CTX_set_min_proto_version(ssl_context, TLS1_2_VERSION) != 1
        || SSL_CTX_set_cipher_list(ssl_context, tls12_suites) != 1
        || SSL_CTX_set_ciphersuites(ssl_context, tls13_suites) != 1)
        return CURLE_SSL_CIPHER;
    // After the suites: a cipher string may carry a level of its own.
    if (SSL_CTX_get_security_level(ssl_context) < min_security_level)
        SSL_CTX_set_security_level(ssl_context, min_security_level);
    SSL_CTX_set_verify(ssl_context, SSL_VERIFY_PEER, &verify_certificate);
    // curl installs a key log writer when SSLKEYLOGFILE is set.
    SSL_CTX_set_keylog_callback(ssl_context, nullptr);
    return CURLE_OK;
}

} // namespace

CURLcode set_tls_policy(CURL* easy, TlsState& state)
{
    // No certificate file or folder of the machine.
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
    return code;
}

std::string check_tls_connection(CURL*)
{
    return {}; // the handshake itself refused whatever the policy does not allow
}

} // namespace kd::detail
