#include "common/http.h"

#include "common/text_keys.h"
#include "common/tls_policy.h"
#include "host/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <optional>

// The agent's TLS policy against loopback peers that offer less, in an environment that asks for less:
// a configuration file of the TLS library that lowers its security level to 0 and allows every suite and
// protocol, and a key log file. Both are read when the library starts, so they are set before the first
// TLS context of this program, which makes nothing else.
namespace kd {
namespace {

namespace fs = std::filesystem;
using test::CertificateSpec;
using test::Digest;
using test::KeyKind;

fs::path write_weak_config(const fs::path& dir)
{
    const fs::path path = dir / "openssl.cnf";
    test::write_file(path, "openssl_conf = weak\n"
                           "[weak]\nssl_conf = weak_ssl\n"
                           "[weak_ssl]\nsystem_default = weak_defaults\n"
                           "[weak_defaults]\n"
                           "CipherString = ALL:eNULL:@SECLEVEL=0\n"
                           "Ciphersuites = TLS_AES_128_CCM_8_SHA256:TLS_AES_128_GCM_SHA256\n"
                           "MinProtocol = TLSv1\n");
    return path;
}

// Made before anything else of the process touches the TLS library (members in this order).
struct WeakEnvironment {
    test::TempDir dir;
    fs::path key_log = dir / "keys.log";
    test::ScopedEnv config{"OPENSSL_CONF", write_weak_config(dir.path()).string()};
    test::ScopedEnv key_log_variable{"SSLKEYLOGFILE", key_log.string()};
    // An RSA authority, for the signatures an elliptic-curve key cannot make (MD5).
    test::TestIdentity rsa_authority =
        test::make_test_identity({.common_name = "Loopback RSA Test Authority", .authority = true,
                                  .key = KeyKind::rsa2048, .alt_names = std::nullopt});

    WeakEnvironment()
    {
        test::trust_test_ca();
        add_http_test_root(test::certificate_pem(rsa_authority.cert.get()));
    }
};

WeakEnvironment& weak_environment()
{
    static WeakEnvironment environment;
    return environment;
}

enum class Signer { test_authority, rsa_authority };

struct Peer {
    CertificateSpec leaf;
    Signer signer = Signer::test_authority;
    int max_version = 0;          // 0: the newest the library has
    const char* suites = nullptr; // TLS 1.2 and older; nullptr: the library's choice
};

struct Case {
    const char* name;
    Peer peer;
    bool accepted;
};

SSL_CTX* server_context(const Peer& peer)
{
    const test::TestIdentity& issuer =
        peer.signer == Signer::rsa_authority ? weak_environment().rsa_authority : test::test_authority();
    const test::TestIdentity leaf = test::make_test_identity(peer.leaf, &issuer);
    SSL_CTX* context = test::make_server_context(leaf);
    if (!context)
        return nullptr;
    // The server side may offer what the agent must refuse.
    SSL_CTX_set_security_level(context, 0);
    bool ok = SSL_CTX_set_min_proto_version(context, 0) == 1;
    if (peer.max_version)
        ok = ok && SSL_CTX_set_max_proto_version(context, peer.max_version) == 1;
    if (peer.suites)
        ok = ok && SSL_CTX_set_cipher_list(context, peer.suites) == 1;
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

TEST(HttpTlsPolicy, WeakPeersAreRefusedWhateverTheEnvironmentAllows)
{
    auto& environment = weak_environment();
    {
        // The configuration is in force for this process: a context made without the agent has level 0.
        SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(SSL_CTX_get_security_level(probe), 0);
        SSL_CTX_free(probe);
    }

    const CertificateSpec rsa_leaf{.key = KeyKind::rsa2048};
    const Case cases[] = {
        {"P-256 leaf, newest protocol", {}, true},
        {"RSA-2048 leaf, TLS 1.2 ECDHE-RSA AES-GCM",
         {.leaf = rsa_leaf, .max_version = TLS1_2_VERSION, .suites = "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {"TLS 1.2 ECDHE-ECDSA ChaCha20-Poly1305",
         {.max_version = TLS1_2_VERSION, .suites = "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
        {"leaf signed with SHA-1", {.leaf = {.digest = Digest::sha1}}, false},
        {"leaf signed with MD5", {.leaf = {.digest = Digest::md5}, .signer = Signer::rsa_authority}, false},
        {"RSA-1024 leaf", {.leaf = {.key = KeyKind::rsa1024}}, false},
        {"host only in the common name", {.leaf = {.alt_names = std::nullopt}}, false},
        {"static RSA key exchange only",
         {.leaf = rsa_leaf, .max_version = TLS1_2_VERSION, .suites = "AES128-GCM-SHA256:AES256-GCM-SHA384"}, false},
        {"CBC with SHA-1 only",
         {.max_version = TLS1_2_VERSION, .suites = "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA"}, false},
        {"NULL cipher only", {.max_version = TLS1_2_VERSION, .suites = "ECDHE-ECDSA-NULL-SHA"}, false},
        {"TLS 1.1 only", {.max_version = TLS1_1_VERSION, .suites = "ECDHE-ECDSA-AES128-SHA"}, false},
    };
    std::string not_identified;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSL_CTX* context = server_context(c.peer);
        ASSERT_NE(context, nullptr);
        host::HttpServer server({.tls = context});
        ASSERT_EQ(server.setup_error(), "");
        server.put("/file", "secure body");

        auto response = http_get_request(HttpAgent{}, server.url("/file")).send();
        if (!c.accepted) {
            EXPECT_FALSE(response.ok()) << "accepted";
            EXPECT_EQ(response.key(), keys::network);
            // A refused connection is never kept: the next request makes its own and is refused again.
            auto again = http_get_request(HttpAgent{}, server.url("/file")).send();
            EXPECT_FALSE(again.ok()) << "accepted on the second request";
            EXPECT_EQ(again.key(), keys::network);
            EXPECT_EQ(server.connection_count(), 2u);
            EXPECT_TRUE(server.requests().empty());
        } else if (!response.ok() &&
                   response.error().detail.find(detail::unidentified_suite) != std::string::npos) {
            // A TLS library that cannot say which suite it agreed on (Wine's Schannel for ChaCha20-Poly1305)
            // gets the connection refused; the case did not show acceptance and is reported as not run.
            not_identified += std::string(not_identified.empty() ? "" : ", ") + c.name;
        } else if (!response.ok()) {
            ADD_FAILURE() << "refused: " << response.error().detail;
        } else {
            auto body = response->read_up_to(1024);
            EXPECT_TRUE(body.ok() && *body == "secure body");
        }
    }

    // Accepted sessions (TLS 1.3 and 1.2) happened, and none of their secrets went to the key log. The
    // TLS library may have opened the file when it started; it holds nothing.
    std::error_code error;
    const auto size = fs::file_size(environment.key_log, error);
    EXPECT_TRUE(error || size == 0) << size << " bytes of session secrets";
    // The cases that could not be judged are reported as not run, never as passed.
    if (!not_identified.empty())
        GTEST_SKIP() << "the TLS library does not name the suite agreed on, so the policy refused: "
                     << not_identified;
}

} // namespace
} // namespace kd
