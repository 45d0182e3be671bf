#include "common/http_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>
#include <vector>

namespace kd::detail {

namespace {

// The trusted roots, parsed once. Parsing the whole bundle costs tens of milliseconds, far more than a
// handshake, so each connection gets the parsed certificates added to its own store instead of the PEM
// text. X509 objects are reference-counted and safe to share between threads once built.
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

struct RootStore {
    std::mutex mutex;
    std::string pem{builtin_root_certificates()};
    std::shared_ptr<const RootList> parsed; // rebuilt after a test root is added
};

RootStore& root_store()
{
    static RootStore store;
    return store;
}

std::shared_ptr<const RootList> current_roots()
{
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    if (!store.parsed)
        store.parsed = std::make_shared<const RootList>(store.pem);
    return store.parsed;
}

// The connection hook gets an OpenSSL context only when curl runs on OpenSSL; with another TLS
// library the roots go to curl as PEM text.
bool tls_is_openssl()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

// Runs only when a connection starts TLS, so a plain-http request never pays for parsing the roots.
// `user` is the transfer's holder, which keeps the list alive for as long as the connection.
CURLcode on_tls_context(CURL*, void* context, void* user) noexcept
{
    auto& held = *static_cast<std::shared_ptr<const void>*>(user);
    try {
        if (!held)
            held = current_roots();
    } catch (...) {
        return CURLE_OUT_OF_MEMORY;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (!store || !static_cast<const RootList*>(held.get())->add_to(store))
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

} // namespace

CURLcode set_tls_roots(CURL* easy, std::shared_ptr<const void>& hold)
{
    for (CURLoption option : {CURLOPT_CAINFO, CURLOPT_CAPATH}) {
        if (CURLcode code = curl_easy_setopt(easy, option, static_cast<const char*>(nullptr)); code != CURLE_OK)
            return code;
    }
    if (static const bool openssl = tls_is_openssl(); openssl) {
        CURLcode code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
        if (code == CURLE_OK)
            code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &hold);
        return code;
    }
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    curl_blob blob{store.pem.data(), store.pem.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

void add_tls_roots(std::string_view pem)
{
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    append_pem(store.pem, pem);
    store.parsed.reset();
}

} // namespace kd::detail
