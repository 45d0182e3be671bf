/*
 * Builds X.509 certificates and server TLS contexts in memory for loopback tests.
 * make_test_identity() generates a key, then make_certificate() fills in the certificate and signs
 * it with the issuer's key or, without an issuer, with its own. Failed OpenSSL steps there become
 * exceptions through check(), while the SSL_CTX builders report failure as nullptr. The test
 * authority and its PEM text are created on first use and kept, so leaves signed at different
 * times chain to the same root that trust_test_ca() registers.
 */
#include "support/test_certificates.h"

#include "common/http.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace kd::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using Identity = TestIdentity;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context lets values such as "hash" and "keyid:always" be computed from the subject and
// issuer certificates. The subject therefore needs its public key set before the first call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext() stores a copy, so this extension is freed either way, and before the check,
    // which may throw.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "add extension");
}

// A certificate for key, named common_name, signed by issuer (itself when issuer is null).
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, const Identity* issuer, bool authority,
                         const char* names, const EVP_MD* digest)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");

    unsigned char serial_bytes[8];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
    // Clearing the top bit, for example 0xC5 to 0x45, lets the serial be encoded as a positive
    // integer without an extra leading zero byte.
    serial_bytes[0] &= 0x7f;
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    check(serial != nullptr, "serial number");
    // The number is written into the certificate's own serial field, so only the temporary BIGNUM
    // has to be freed.
    ASN1_INTEGER* serial_field = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    check(serial_field != nullptr, "serial field");

    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "not after");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                     -1, -1, 0)
              == 1,
          "subject");
    // A self-signed certificate is its own issuer, so its subject must be complete before the name
    // is copied below.
    X509* issuer_cert = issuer ? issuer->cert.get() : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert)) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
    // The identifier is taken from the issuer's subject key identifier, which the line above gives
    // to each certificate made here.
    if (issuer)
        add_extension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
        if (names)
            add_extension(cert.get(), issuer_cert, NID_subject_alt_name, names);
    }

    EVP_PKEY* signer = issuer ? issuer->key.get() : key;
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign() returns the signature's length, hence the test for more than 0.
    check(X509_sign(cert.get(), signer, digest) > 0, "sign");
    return cert;
}

EVP_PKEY* make_key(KeyKind kind)
{
    switch (kind) {
    case KeyKind::p256:
        return EVP_EC_gen("P-256");
    case KeyKind::rsa1024:
        return EVP_RSA_gen(1024);
    case KeyKind::rsa2048:
        return EVP_RSA_gen(2048);
    }
    return nullptr;
}

const EVP_MD* digest_of(Digest digest)
{
    switch (digest) {
    case Digest::sha256:
        return EVP_sha256();
    case Digest::sha1:
        return EVP_sha1();
    case Digest::md5:
        return EVP_md5();
    }
    return nullptr;
}

Identity make_identity(const char* common_name, const Identity* issuer, bool authority,
                       const char* names = "IP:127.0.0.1,DNS:localhost")
{
    return make_test_identity({.common_name = common_name, .authority = authority, .alt_names = names}, issuer);
}

} // namespace

TestIdentity make_test_identity(const CertificateSpec& spec, const TestIdentity* issuer)
{
    TestIdentity identity;
    identity.key.reset(make_key(spec.key));
    check(identity.key != nullptr, "key");
    identity.cert = make_certificate(identity.key.get(), spec.common_name.c_str(), issuer, spec.authority,
                                     spec.alt_names ? spec.alt_names->c_str() : nullptr, digest_of(spec.digest));
    return identity;
}

const TestIdentity& test_authority()
{
    // Initialization of a local static runs once even with concurrent callers; if it throws, the
    // next call tries again.
    static const Identity authority = make_identity("Loopback Test Authority", nullptr, true);
    return authority;
}

std::string certificate_pem(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    // The data still belongs to the BIO and has no terminating zero, so it is copied by length
    // before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

const std::string& test_ca_pem()
{
    static const std::string pem = certificate_pem(test_authority().cert.get());
    return pem;
}

void trust_test_ca()
{
    static std::once_flag once;
    std::call_once(once, [] { kd::add_http_test_root(test_ca_pem()); });
}

SSL_CTX* make_server_context(const TestIdentity& leaf)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    // The context takes its own references to the certificate and key, so leaf may be destroyed
    // before the context is.
    if (SSL_CTX_use_certificate(context, leaf.cert.get()) != 1 || SSL_CTX_use_PrivateKey(context, leaf.key.get()) != 1
        || SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

SSL_CTX* make_server_context(Issuer issuer)
{
    try {
        // Declared outside the branch so that the fresh authority is still alive when the leaf is
        // signed through the pointer.
        Identity untrusted_authority;
        const Identity* authority = &test_authority();
        if (issuer == Issuer::untrusted) {
            untrusted_authority = make_identity("Untrusted Test Authority", nullptr, true);
            authority = &untrusted_authority;
        }
        Identity leaf = issuer == Issuer::test_ca_other_name
            ? make_identity("elsewhere.invalid", authority, false, "DNS:elsewhere.invalid")
            : make_identity("127.0.0.1", authority, false);

        SSL_CTX* context = make_server_context(leaf);
        if (context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(context);
            return nullptr;
        }
        return context;
    } catch (const std::exception&) {
        // Exceptions from check() end here, so callers see one kind of failure.
        return nullptr;
    }
}

} // namespace kd::test
