#include "common/tls_policy.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

// The policy where curl runs on Schannel (Windows). The roots go to curl as PEM text
// (CURLOPT_CAINFO_BLOB), which becomes the connection's only trust store: the machine's certificate
// stores are never consulted, and Schannel has no certificate folder (CURLOPT_CAPATH is not built in).
// TLS 1.2 as the lowest version is set by the agent itself.
//
// Schannel takes no suite list or security level from curl; it agrees on what the system allows
// (SCH_USE_STRONG_CRYPTO, which curl sets). So each connection is checked once its handshake is done,
// before the first request goes out on it: the protocol and suite, the keys and signatures of the chain
// the peer sent, and the leaf's subjectAltName (which curl's own name check asks for as well).
namespace kd::detail {

namespace {

// The suites the OpenSSL build allows, by their IANA numbers: TLS 1.3's own, and ECDHE with AES-GCM or
// ChaCha20-Poly1305 for TLS 1.2.
constexpr DWORD allowed_suites[] = {
    0x1301, 0x1302, 0x1303,         // TLS_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384, TLS_CHACHA20_POLY1305_SHA256
    0xC02B, 0xC02C, 0xC02F, 0xC030, // ECDHE_{ECDSA,RSA}_WITH_AES_{128,256}_GCM
    0xCCA8, 0xCCA9,                 // ECDHE_{RSA,ECDSA}_WITH_CHACHA20_POLY1305
};

// Signatures of at least 112 bits of strength: SHA-224 and stronger with RSA (PKCS#1 or PSS) or ECDSA,
// and EdDSA. MD5, SHA-1 and anything unknown are refused.
constexpr const char* allowed_signatures[] = {
    "1.2.840.113549.1.1.10",                                                   // RSASSA-PSS
    "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", // sha256/384/512 RSA
    "1.2.840.113549.1.1.14",                                                   // sha224 RSA
    "1.2.840.10045.4.3.1",   "1.2.840.10045.4.3.2",   "1.2.840.10045.4.3.3",
    "1.2.840.10045.4.3.4", // ecdsa with sha224/256/384/512
    "1.3.101.112",         "1.3.101.113", // Ed25519, Ed448
};

// Curves of at least 224 bits, by the DER form of their names, as a certificate's key parameters give
// them (not every crypt32 reports the length of a curve key): P-224, P-256, P-384, P-521.
constexpr std::string_view allowed_curves[] = {
    {"\x06\x05\x2b\x81\x04\x00\x21", 7},
    {"\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10},
    {"\x06\x05\x2b\x81\x04\x00\x22", 7},
    {"\x06\x05\x2b\x81\x04\x00\x23", 7},
};

template <typename T, std::size_t N>
bool contains(const T (&list)[N], const T& value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool curve_allowed(const CRYPT_OBJID_BLOB& parameters)
{
    if (!parameters.pbData)
        return false;
    const std::string_view name(reinterpret_cast<const char*>(parameters.pbData), parameters.cbData);
    return contains(allowed_curves, name);
}

bool signature_allowed(const char* oid)
{
    if (!oid)
        return false;
    for (const char* allowed : allowed_signatures) {
        if (std::strcmp(allowed, oid) == 0)
            return true;
    }
    return false;
}

struct CertificateRef {
    PCCERT_CONTEXT cert = nullptr;
    CertificateRef() = default;
    CertificateRef(const CertificateRef&) = delete;
    CertificateRef& operator=(const CertificateRef&) = delete;
    ~CertificateRef()
    {
        if (cert)
            CertFreeCertificateContext(cert);
    }
};

bool self_signed(PCCERT_CONTEXT cert)
{
    return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer) != 0;
}

// Answers what is wrong with one certificate the peer sent, or an empty text.
std::string check_certificate(PCCERT_CONTEXT cert)
{
    const CERT_PUBLIC_KEY_INFO& key = cert->pCertInfo->SubjectPublicKeyInfo;
    const std::string_view algorithm = key.Algorithm.pszObjId ? key.Algorithm.pszObjId : "";
    const bool rsa_or_dsa = algorithm == szOID_RSA_RSA || algorithm == "1.2.840.113549.1.1.10" ||
                            algorithm == szOID_X957_DSA || algorithm == szOID_ANSI_X942_DH;
    if (rsa_or_dsa) {
        const DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
        if (bits < 2048)
            return "certificate key of " + std::to_string(bits) + " bits";
    }
    if (algorithm == szOID_ECC_PUBLIC_KEY && !curve_allowed(key.Algorithm.Parameters))
        return "certificate key on a curve not allowed";
    // A root's signature on itself proves nothing and is not checked (as at OpenSSL's level 2).
    if (!self_signed(cert) && !signature_allowed(cert->pCertInfo->SignatureAlgorithm.pszObjId))
        return std::string("certificate signature ") +
               (cert->pCertInfo->SignatureAlgorithm.pszObjId ? cert->pCertInfo->SignatureAlgorithm.pszObjId : "?");
    return {};
}

std::string narrow(const WCHAR* text)
{
    std::string out;
    for (; *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The suites named as Schannel names them, for a Schannel that gives the name and not the number (Wine's).
bool suite_name_allowed(std::string_view name)
{
    constexpr std::string_view tls13[] = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                          "TLS_CHACHA20_POLY1305_SHA256"};
    if (contains(tls13, name))
        return true;
    if (!name.starts_with("TLS_ECDHE_RSA_WITH_") && !name.starts_with("TLS_ECDHE_ECDSA_WITH_"))
        return false;
    const std::string_view cipher = name.substr(name.find("_WITH_") + 6);
    return cipher.starts_with("AES_128_GCM_") || cipher.starts_with("AES_256_GCM_") ||
           cipher.starts_with("CHACHA20_POLY1305_");
}

// Answers what is wrong with the connection's protocol and suite, or an empty text.
std::string check_suite(CtxtHandle* context)
{
    SecPkgContext_ConnectionInfo connection{};
    if (SECURITY_STATUS status = QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &connection);
        status != SEC_E_OK)
        return "the protocol cannot be read (status " + std::to_string(static_cast<long>(status)) + ")";
    const bool tls13 = connection.dwProtocol == SP_PROT_TLS1_3_CLIENT;
    if (!tls13 && connection.dwProtocol != SP_PROT_TLS1_2_CLIENT)
        return "protocol " + std::to_string(connection.dwProtocol);
    // TLS 1.2 suites without forward secrecy exchange keys some other way than ephemeral ECDH.
    if (!tls13 && connection.aiExch != CALG_ECDH_EPHEM)
        return "key exchange " + std::to_string(connection.aiExch);

    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (SECURITY_STATUS status = QueryContextAttributesW(context, SECPKG_ATTR_CIPHER_INFO, &cipher);
        status != SEC_E_OK)
        return "the suite cannot be read (status " + std::to_string(static_cast<long>(status)) + ")";
    if (cipher.dwCipherSuite != 0) {
        if (!contains(allowed_suites, cipher.dwCipherSuite))
            return "suite " + std::to_string(cipher.dwCipherSuite);
        return {};
    }
    // No number: the name must say which suite it is, or the suite is not known to be allowed.
    const std::string name = narrow(cipher.szCipherSuite);
    if (suite_name_allowed(name))
        return {};
    if (name.find("<unknown>") != std::string::npos)
        return std::string(unidentified_suite) + ": " + name;
    return "suite " + name;
}

} // namespace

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

std::string check_tls_connection(CURL* easy)
{
    const char* scheme = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme)
        return "no scheme for the connection";
    if (std::string_view(scheme) == "HTTP" || std::string_view(scheme) == "http")
        return {};

    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return "no Schannel session to check";
    auto* context = static_cast<CtxtHandle*>(session->internals);

    if (std::string wrong = check_suite(context); !wrong.empty())
        return wrong;

    CertificateRef leaf;
    if (SECURITY_STATUS status =
            QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.cert);
        status != SEC_E_OK || !leaf.cert)
        return "the server certificate cannot be read (status " + std::to_string(static_cast<long>(status)) + ")";
    // The host must be named in a subjectAltName; Schannel then matches the names there only.
    if (!CertFindExtension(szOID_SUBJECT_ALT_NAME2, leaf.cert->pCertInfo->cExtension,
                           leaf.cert->pCertInfo->rgExtension))
        return "server certificate without subjectAltName";
    if (std::string wrong = check_certificate(leaf.cert); !wrong.empty())
        return wrong;
    // The rest of the chain as the peer sent it, in the leaf's own store.
    if (leaf.cert->hCertStore) {
        PCCERT_CONTEXT other = nullptr;
        while ((other = CertEnumCertificatesInStore(leaf.cert->hCertStore, other)) != nullptr) {
            if (std::string wrong = check_certificate(other); !wrong.empty()) {
                CertFreeCertificateContext(other);
                return wrong;
            }
        }
    }
    return {};
}

} // namespace kd::detail
