#include "common/tls_policy.h"

// Schannel under curl. The roots go to curl as PEM text (CURLOPT_CAINFO_BLOB), which it turns into the
// only trust store of the connection; the machine's certificate store is never consulted. Schannel has no
// certificate folder, and the build names no bundle file: the blob is the whole trust.
namespace kd::detail {

CURLcode set_tls_policy(CURL* easy, TlsState& state)
{
    static const std::string no_roots;
    const std::string& pem = state.roots ? *state.roots : no_roots;
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    // Revocation lists and OCSP answers would be fetched from addresses named in the certificates; the
    // launcher talks to its own hosts only, as on Linux, where OpenSSL checks no revocation either.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    return code;
}

} // namespace kd::detail
