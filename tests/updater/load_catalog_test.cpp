/*
 * Runs load_catalog against a loopback HTTP server and checks which catalog wins, which files are
 * requested and which key a failure gives. A test builds a Release, places it on the server with
 * publish, installs build data that trusts the test key, and calls load with an address, or with
 * an empty text for offline use. The server records its requests and the clock is a fake one, so
 * request order, retries and expiry can be checked without waiting. install(true) has to follow
 * the creation of the server, whose address it stores.
 */
#include "updater/catalog.h"
#include "updater/initial_list.h"
#include "updater/server_address.h"

#include "common/build_data.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kd::updater {
namespace {

using game::Entry;

constexpr std::uint64_t created = 1797161803;
constexpr std::uint64_t expires = 1828697803;

const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

// The sequence has no default here, because its relation to the built-in catalog's 3 decides most
// of these tests.
test::CatalogHeader header(std::uint64_t sequence)
{
    test::CatalogHeader h;
    h.sequence = sequence;
    h.created = created;
    h.expires = expires;
    return h;
}

const std::vector<Entry> files = {{"maps/Aden.unr", 10, digest_a, "base"}, {"textures/Giran.utx", 20, digest_b, "patch"}};

// Needs a list with at least one entry, as it inserts at index 1. The component then stands
// between ordinary files, so it cannot be skipped by looking at the ends alone.
std::vector<Entry> with_component(std::vector<Entry> list)
{
    list.insert(list.begin() + 1, Entry{"system/Core.dll", 4096, digest_b, "component"});
    return list;
}

// One release as an update host serves it.
struct Release {
    std::string manifest;
    std::string signature;
    std::optional<std::string> second; // the second-format catalog
    // Present exactly when second is, as release() makes it; publish relies on that when it
    // dereferences both after testing second.
    std::optional<std::string> second_signature;
};

// Holds the server, the clock, the signing key and the replaced build data for one test, with
// helpers to make, publish and load a release.
class LoadCatalogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A built-in list signed with the test key keeps the component set what the build makes.
        ASSERT_FALSE(initial_dll_set().empty());
        // One day after created, so the shared header is within its time limits until a test moves
        // the clock.
        clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(created + 86400)));
    }

    // Trusts the test key and the built-in catalog of sequence 3; the default host is the loopback server
    // when asked for, else the build's (which no test reaches).
    void install(bool server_is_default, std::optional<std::string> base_digest = std::nullopt,
        std::string builtin_text = test::catalog_text(header(3), files))
    {
        // Reads build_data() while an earlier replacement may still be installed; the initial list
        // is passed on from one to the next and stays the same.
        BuildData data = test::signed_build_data(key, builtin_text, build_data().builtin_initial_list);
        // The same text that load(base()) parses later, which is what makes that address count as
        // the default host.
        if (server_is_default)
            data.default_update_server = base();
        if (base_digest)
            data.base_release_digest = *base_digest;
        // emplace destroys the previous replacement before it constructs the new one, so two never
        // overlap when a loop installs again.
        scoped.emplace(std::move(data));
    }

    std::string base() const { return server->base_url() + "/updates"; }

    // Both formats get the same header, as the second must match the first. Without a second list
    // the release has no second-format files at all.
    Release release(std::uint64_t sequence, const std::vector<Entry>& first,
        std::optional<std::vector<Entry>> second = std::nullopt)
    {
        Release r{test::catalog_text(header(sequence), first), "", std::nullopt, std::nullopt};
        // Signed after the text is in place, because the signature covers exactly the bytes that
        // will be served.
        r.signature = key.sign(r.manifest);
        if (second) {
            r.second = test::catalog_text(header(sequence), *second);
            r.second_signature = key.sign(*r.second);
        }
        return r;
    }

    // Puts the release's files where a host keeps them: below the base, or in the release's folder.
    void publish(const Release& r, const std::string& folder)
    {
        // Stays below the base even when a folder is given: the folder is named by this file's
        // digest, so the loader must have the file before it can know the folder.
        server->put("/updates/manifest.json", r.manifest);
        server->put("/updates/" + folder + "manifest.sig", r.signature);
        if (r.second) {
            server->put("/updates/" + folder + "manifest-v2.json", *r.second);
            server->put("/updates/" + folder + "manifest-v2.sig", *r.second_signature);
        }
    }

    // An address that cannot be parsed comes back as an error in the same way as a failed load.
    Result<LoadedCatalog> load(const std::string& text)
    {
        auto address = parse_server_address(text);
        if (!address)
            return std::move(address).error();
        return load_catalog(*address);
    }

    // Paths in the order in which the server recorded them, so a test can compare the sequence of
    // requests as well as their number.
    std::vector<std::string> requested() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server->requests())
            paths.push_back(request.path);
        return paths;
    }

    test::FakeClock clock;
    test::SigningKey key;
    // Held by pointer so that a table row can start with a fresh server, without files or requests
    // left from the row before.
    std::unique_ptr<test::HttpServer> server = std::make_unique<test::HttpServer>();
    // Optional because each test chooses its build data itself through install.
    std::optional<test::ScopedBuildData> scoped;
};

TEST_F(LoadCatalogTest, OfflineUsesTheBuiltInCatalog)
{
    // The default host is served, but offline nobody is asked.
    install(true);
    // Sequence 4 is newer than the built-in 3 and fully published, so it would be chosen if the
    // server were asked.
    const Release served = release(4, files, with_component(files));
    publish(served, "releases/" + sha256_hex(served.manifest) + "/");
    auto loaded = load("");
    ASSERT_TRUE(loaded) << loaded.error().detail;
    EXPECT_EQ(loaded->catalog.sequence, 3u);
    EXPECT_EQ(loaded->catalog.files, files);
    EXPECT_EQ(loaded->digest, sha256_hex(build_data().builtin_catalog));

    // Moves the clock to the exact expiry time, which already counts as expired. The built-in
    // catalog gets no exemption from the time limits.
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(expires)));
    EXPECT_EQ(load("").key(), keys::expired);
    EXPECT_EQ(server->connection_count(), 0u);
}

// Component entries belong to second-format catalogs: a first-format catalog used as it is may not have any.
TEST_F(LoadCatalogTest, FirstFormatCatalogInUseHasNoComponents)
{
    install(false, std::nullopt, test::catalog_text(header(3), with_component(files)));
    EXPECT_EQ(load("").key(), keys::manifest);
    // This text equals the built-in one byte for byte. RollbackGuard shows that another host may
    // serve such a copy, so the component entry is what gets it refused.
    publish(release(3, with_component(files)), "");
    EXPECT_EQ(load(base()).key(), keys::manifest);
}

// A host's catalog must have a higher sequence than the built-in 3. The one exception is an exact
// copy of the built-in catalog on a host other than the default.
TEST_F(LoadCatalogTest, RollbackGuard)
{
    const std::string builtin = test::catalog_text(header(3), files);
    std::vector<Entry> altered = files;
    // One size goes from 10 to 11 while the sequence stays 3, so the text differs from the
    // built-in one under the same number.
    altered[0].size = 11;
    const struct {
        const char* name;
        bool default_host;
        Release release;
        TextKey key;
        // Zero in the refused rows is a filler: the loop moves on before it would be compared.
        std::uint64_t sequence;
    } cases[] = {
        {"copy of the built-in on the default host", true, release(3, files), keys::rollback, 0},
        {"copy of the built-in on another host", false, release(3, files), {}, 3},
        {"altered sequence 3 on another host", false, release(3, altered), keys::rollback, 0},
        {"altered sequence 3 on the default host", true, release(3, altered), keys::rollback, 0},
        {"sequence 2 on another host", false, release(2, files), keys::rollback, 0},
        {"sequence 2 on the default host", true, release(2, files), keys::rollback, 0},
        {"sequence 4 on the default host", true, release(4, files, with_component(files)), {}, 4},
        {"sequence 4 on another host", false, release(4, files, with_component(files)), {}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new server comes before install, which stores the server's address when the default
        // host is wanted.
        server = std::make_unique<test::HttpServer>();
        install(c.default_host);
        const std::string digest = sha256_hex(c.release.manifest);
        // The default host keeps the signature and second-format files in the release's folder;
        // another host keeps them directly below its base.
        publish(c.release, c.default_host ? "releases/" + digest + "/" : "");

        auto loaded = load(base());
        ASSERT_EQ(loaded.key(), c.key) << (loaded ? "" : loaded.error().detail);
        if (!loaded)
            continue;
        EXPECT_EQ(loaded->catalog.sequence, c.sequence);
        EXPECT_EQ(loaded->digest, digest);
        // In this table an accepted sequence of 4 or more is newer than the built-in, and its
        // second format is the one in use. The accepted copy of sequence 3 is used in its first
        // format, so just manifest.json and manifest.sig are fetched: two requests instead of
        // four.
        const bool second_format = c.sequence >= 4;
        EXPECT_EQ(loaded->catalog.files, second_format ? with_component(files) : files);
        EXPECT_EQ(requested().size(), second_format ? 4u : 2u);
    }
}

// On the default host the first file fetched gives the digest, and the digest gives the folder for
// the other three.
TEST_F(LoadCatalogTest, SecondFormatFromTheReleaseFolder)
{
    install(true);
    const Release r = release(5, files, with_component(files));
    const std::string folder = "releases/" + sha256_hex(r.manifest) + "/";
    publish(r, folder);
    auto loaded = load(base());
    ASSERT_TRUE(loaded) << loaded.error().detail;
    // The release is named by its first-format file, also when the second is the one in use.
    EXPECT_EQ(loaded->digest, sha256_hex(r.manifest));
    EXPECT_NE(loaded->digest, sha256_hex(*r.second));
    EXPECT_EQ(component_entries(loaded->catalog.files),
        (std::vector<std::pair<std::string, std::string>>{{"system/Core.dll", digest_b}}));
    // Pins the order too: each format is fetched as a pair, and for the second format the
    // signature comes before the catalog.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/updates/manifest.json", "/updates/" + folder + "manifest.sig",
                               "/updates/" + folder + "manifest-v2.sig", "/updates/" + folder + "manifest-v2.json"}));
}

TEST_F(LoadCatalogTest, BaseReleaseDigestUsesNoFolder)
{
    const Release r = release(4, files, with_component(files));
    // The release's own digest is made the base digest, so its folder path is empty although the
    // host is the default one. With any other digest the loader would look below releases/ and
    // miss the files.
    install(true, sha256_hex(r.manifest));
    publish(r, "");
    auto loaded = load(base());
    ASSERT_TRUE(loaded) << loaded.error().detail;
    EXPECT_EQ(loaded->catalog.sequence, 4u);
}

// Each row damages one part of an otherwise valid sequence 4 on another host, which is new enough
// to pass the rollback guard and has a second format to check.
TEST_F(LoadCatalogTest, FailuresOfTheHostsFiles)
{
    const Release good = release(4, files, with_component(files));
    auto changed = [&](auto change) {
        Release r = good;
        change(r);
        return r;
    };
    std::vector<Entry> other = files;
    other[1].sha256.back() = 'c';
    test::CatalogHeader stale = header(4);
    // Runs from 400 to 40 days before created. That is a span of 360 days, within the permitted
    // validity, so the refusal is due to the expiry and not to the span.
    stale.created = created - 400 * 86400;
    stale.expires = created - 40 * 86400;
    const struct {
        const char* name;
        Release release;
        // A signature of 65 bytes gives manifest because it exceeds the limit of the download,
        // while 63 bytes arrive and then fail as a signature. Without a second text, publish
        // leaves out its signature as well, so the files are missing and the key is network.
        TextKey key;
    } cases[] = {
        {"signature of 65 bytes", changed([](Release& r) { r.signature += "x"; }), keys::manifest},
        {"signature of 63 bytes", changed([](Release& r) { r.signature.pop_back(); }), keys::signature},
        {"signature of other bytes", changed([&](Release& r) { r.signature = key.sign("x"); }), keys::signature},
        {"expired release", changed([&](Release& r) {
             r.manifest = test::catalog_text(stale, files);
             r.signature = key.sign(r.manifest);
         }), keys::expired},
        {"second format of other files", release(4, files, other), keys::manifest},
        {"second format without one file", release(4, files, std::vector<Entry>{files[0]}), keys::manifest},
        {"second format of another sequence", changed([&](Release& r) {
             r.second = test::catalog_text(header(5), with_component(files));
             r.second_signature = key.sign(*r.second);
         }), keys::manifest},
        {"second-format signature of the first", changed([](Release& r) { r.second_signature = r.signature; }), keys::signature},
        {"no second format", changed([](Release& r) { r.second.reset(); }), keys::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<test::HttpServer>();
        install(false);
        publish(c.release, "");
        auto loaded = load(base());
        EXPECT_EQ(loaded.key(), c.key) << (loaded ? "accepted" : loaded.error().detail);
    }
}

// Every file of a release is fetched with its own limit and the one retry rule: a file that is too long
// is final at once, a missing one is asked for three times.
TEST_F(LoadCatalogTest, EachHostFileIsBoundedAndRetried)
{
    const Release good = release(4, files, with_component(files));
    // One byte over the limit; spaces will do, since the content is never reached.
    const std::string too_long(catalog_max_bytes + 1, ' ');
    const struct {
        const char* name;
        const char* file;
        std::optional<std::string> bytes; // none: absent (404)
        TextKey key;
        // Requests for this one file; those for the release's other files are not counted.
        std::size_t requests;
    } cases[] = {
        {"manifest.json too long", "manifest.json", too_long, keys::manifest, 1},
        {"manifest.json absent", "manifest.json", std::nullopt, keys::network, 3},
        {"manifest.sig of 65 bytes", "manifest.sig", good.signature + "x", keys::manifest, 1},
        {"manifest.sig absent", "manifest.sig", std::nullopt, keys::network, 3},
        {"manifest-v2.sig absent", "manifest-v2.sig", std::nullopt, keys::network, 3},
        {"manifest-v2.json too long", "manifest-v2.json", too_long, keys::manifest, 1},
        {"manifest-v2.json absent", "manifest-v2.json", std::nullopt, keys::network, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<test::HttpServer>();
        install(false);
        publish(good, "");
        const std::string path = std::string("/updates/") + c.file;
        // Overrides one file after the whole release has been published, so the files before it
        // load normally and the loader does get that far.
        if (c.bytes)
            server->put(path, *c.bytes);
        else
            server->set_reply(path, test::Reply{.status = 404});
        // The clock lives through all rows and its count keeps growing, so the difference is what
        // belongs to this row.
        const std::uint64_t sleeps_before = clock.sleeps();

        auto loaded = load(base());
        EXPECT_EQ(loaded.key(), c.key) << (loaded ? "accepted" : loaded.error().detail);
        EXPECT_EQ(server->requests(path).size(), c.requests);
        // There is one pause between two attempts and none after the last: three requests mean two
        // sleeps, and a single request means none.
        EXPECT_EQ(clock.sleeps() - sleeps_before, c.requests - 1);
    }
}

} // namespace
} // namespace kd::updater
