#include "common/http.h"

#include "common/text_keys.h"
#include "host/http_server.h"
#include "support/child_processes.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

// The roots the build embeds are the public ones alone. The embedding step runs as the build runs it, on
// a scratch copy of the machine's store in Debian's layout: the package's roots one file each, a root the
// machine's owner added, and the bundle that merges both. The agent then gets exactly what was embedded.
namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of the generated source's table, as text.
std::string embedded_bytes(const std::string& source)
{
    std::string bytes;
    const std::size_t begin = source.find("bytes[] = {");
    const std::size_t end = source.find("};", begin);
    for (std::size_t at = source.find("0x", begin); at < end; at = source.find("0x", at + 2)) {
        unsigned value = 0;
        std::from_chars(source.data() + at + 2, source.data() + at + 4, value, 16);
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The certificate block of a PEM text, without the line feed after it.
std::string block(const std::string& pem)
{
    return pem.substr(0, pem.find_last_not_of('\n') + 1);
}

TEST(EmbeddedRoots, ARootAddedToTheMachineStoreIsNotBuiltIn)
{
    test::TempDir dir;
    const fs::path store = dir / "store";
    const auto public_root = test::make_test_identity({.common_name = "Public Test Root", .authority = true});
    const auto local_root = test::make_test_identity({.common_name = "Local Test Root", .authority = true});
    const std::string public_pem = test::certificate_pem(public_root.cert.get());
    const std::string local_pem = test::certificate_pem(local_root.cert.get());
    test::write_file(store / "usr/share/ca-certificates/mozilla/Public_Test_Root.crt", public_pem);
    test::write_file(store / "usr/local/share/ca-certificates/Local_Test_Root.crt", local_pem);
    test::write_file(store / "etc/ssl/certs/ca-certificates.crt", public_pem + local_pem);

    // The build's source of roots, as found in the scratch store.
    const fs::path input = store / fs::path(KD_ROOT_CERTIFICATES).relative_path();
    const fs::path output = dir / "generated" / "root_certificates.cpp";
    test::ChildGroup group;
    const pid_t pid = group.start(KD_CMAKE_COMMAND,
                                  {KD_CMAKE_COMMAND, "-DINPUT=" + input.string(), "-DOUTPUT=" + output.string(), "-P",
                                   KD_EMBED_ROOTS_SCRIPT},
                                  {"PATH=/usr/bin:/bin"}, dir.path());
    ASSERT_GT(pid, 0);
    std::string log;
    while (auto line = group.read_line(60s))
        log += *line + "\n";
    ASSERT_EQ(test::wait_child(pid, 60s), 0) << log;

    // The build log names what was embedded.
    EXPECT_NE(log.find("Embedded root: Public_Test_Root.crt"), std::string::npos) << log;
    EXPECT_EQ(log.find("Local_Test_Root"), std::string::npos) << log;
    const std::string embedded = embedded_bytes(read_text(output));
    EXPECT_NE(embedded.find(block(public_pem)), std::string::npos);
    EXPECT_EQ(embedded.find(block(local_pem)), std::string::npos);

    add_http_test_root(embedded);
    struct Case {
        const char* name;
        const test::TestIdentity* issuer;
        bool accepted;
    };
    const Case cases[] = {
        {"leaf of the public root", &public_root, true},
        {"leaf of the root added to the machine", &local_root, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto leaf = test::make_test_identity({}, c.issuer);
        host::HttpServer server({.tls = test::make_server_context(leaf)});
        ASSERT_EQ(server.setup_error(), "");
        server.put("/file", "secure body");
        auto response = http_get_request(HttpAgent{}, server.url("/file")).send();
        if (c.accepted) {
            EXPECT_TRUE(response.ok()) << response.error().detail;
        } else {
            EXPECT_EQ(response.key(), keys::network);
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

} // namespace
} // namespace kd
