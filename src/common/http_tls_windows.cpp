#include "common/http_tls.h"

#include <mutex>
#include <string>

// Schannel under curl: the roots go to curl as PEM text (CURLOPT_CAINFO_BLOB), which it turns into the
// only trust store of the connection; the machine's certificate store is never consulted.
namespace kd::detail {

namespace {

struct RootStore {
    std::mutex mutex;
    std::string pem{builtin_root_certificates()};
};

RootStore& root_store()
{
    static RootStore store;
    return store;
}

} // namespace

CURLcode set_tls_roots(CURL* easy, std::shared_ptr<const void>&)
{
    // Schannel has no certificate folder (CURLOPT_CAPATH is not built in), and the build sets no bundle
    // file; the blob is the whole trust.
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    curl_blob blob{store.pem.data(), store.pem.size(), CURL_BLOB_COPY};
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    // Revocation lists and OCSP answers would be fetched from addresses named in the certificates; the
    // launcher talks to its own hosts only, as on Linux, where OpenSSL checks no revocation either.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    return code;
}

void add_tls_roots(std::string_view pem)
{
    auto& store = root_store();
    std::lock_guard lock(store.mutex);
    append_pem(store.pem, pem);
}

} // namespace kd::detail
