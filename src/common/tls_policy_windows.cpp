#include "common/tls_policy.h"

// The policy where curl runs on Schannel (Windows). The roots go to curl as PEM text
// (CURLOPT_CAINFO_BLOB), which becomes the connection's only trust store: the machine's certificate
// stores are never consulted, and Schannel has no certificate folder (CURLOPT_CAPATH is not built in).
// TLS 1.2 as the lowest version is set by the agent itself.
//
// NOTE: curl leaves Schannel's own suite list and name check in place here: the suites are those the
// system allows with SCH_USE_STRONG_CRYPTO, which curl sets, and the name check accepts what Schannel
// accepts. The AEAD-only list and the refusal of a leaf without subjectAltName are not enforced yet.
namespace kd::detail {

CURLcode set_tls_policy(CURL* easy, TlsState& state)
{
    if (!state.roots)
        return CURLE_SSL_CACERT_BADFILE;
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_blob blob{const_cast<char*>(state.roots->data()), state.roots->size(), CURL_BLOB_COPY};
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    // Revocation lists and OCSP answers would be fetched from addresses the certificates name; the agent
    // talks to its own hosts only, as on Linux, where no revocation is checked either.
    if (code == CURLE_OK)
        code = curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    return code;
}

} // namespace kd::detail
