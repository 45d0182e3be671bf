#include "common/http.h"

#include "common/text_keys.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Kept apart from http_test: the test authority is added to the agent's roots for the rest of the process
// once added, and this program must see a process that has not added it yet.
namespace kd {
namespace {

Result<std::string> fetch(const std::string& url)
{
    auto response = http_get_request(HttpAgent{}, url).send();
    if (!response)
        return std::move(response).error();
    return response->read_up_to(1024);
}

// The machine's certificate store is never read: an authority that it trusts (here through the variables
// with which OpenSSL and curl name their default files) is not trusted by the agent until the program
// adds it to its own roots.
TEST(HttpRoots, MachineStoreIsNeverConsulted)
{
    test::TempDir dir;
    test::write_file(dir / "certs" / "ca.pem", test::test_ca_pem());
    const std::string bundle = (dir / "certs" / "ca.pem").string();
    std::vector<std::unique_ptr<test::ScopedEnv>> environment;
    environment.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", bundle));
    environment.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_DIR", (dir / "certs").string()));
    environment.push_back(std::make_unique<test::ScopedEnv>("CURL_CA_BUNDLE", bundle));

    test::HttpServer server(test::Tls::trusted);
    server.put("/file", "secure body");

    auto before = fetch(server.url("/file"));
    ASSERT_FALSE(before.ok()) << "trusted through the machine's store";
    EXPECT_EQ(before.key(), keys::network);
    EXPECT_TRUE(server.requests().empty());

    // The same leaf is accepted once its authority is among the program's roots.
    test::trust_test_ca();
    auto after = fetch(server.url("/file"));
    ASSERT_TRUE(after.ok()) << after.error().detail;
    EXPECT_EQ(*after, "secure body");
}

} // namespace
} // namespace kd
