/*
 * Checks how signed mod packages are read from a site, listed beside the installed ones, and laid
 * over the game files. The fixture signs all envelopes with one key, serves the site from a local
 * HTTP server and keeps installed mods in mods.json under a temporary game folder. A test arranges
 * the site and that folder, calls the code and compares a result key or JSON. The fake clock and
 * the signed built-in catalog belong together: the catalog is valid for a day after the fixture's
 * time, so moving the clock changes what the listing can rely on.
 */
#include "mods/mod_catalog.h"
#include "mods/mods_file.h"

#include "common/sha256.h"
#include "common/text_keys.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/links.h"
#include "support/mod_signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kd::mods {
namespace {

using json::Value;
namespace fs = std::filesystem;

const std::string site_path = "/modules/kestrova-launcher/v1/mods";
constexpr std::uint64_t now = 1704067200; // the fake clock's wall time

// Mods in these tests name the same files, partly in another letter case: "textures/sky.utx" is
// meant to hit "textures/Sky.utx".
const std::vector<game::Entry> game_files{
    {"textures/Sky.utx", 10, std::string(64, '1'), "base"},
    {"music/theme.ogg", 20, std::string(64, '2'), "patch"},
    {"system/font.ttf", 30, std::string(64, '3'), "base"},
};

class ModsTest : public testing::Test {
protected:
    // trusted_data() uses key and server, so both must stay declared above scoped: members are
    // built in declaration order, not in the order of an initializer list.
    ModsTest() : scoped(trusted_data())
    {
        fs::create_directories(work());
    }

    // The built-in catalog gets release 3, made a minute before the fake time and expiring 86400
    // seconds after it. Tests of release limits and of expiry count on these values.
    BuildData trusted_data()
    {
        test::CatalogHeader header;
        header.sequence = 3;
        header.created = now - 60;
        header.expires = now + 86400;
        // builtin_initial_list is read while scoped is still being built, so it comes from the
        // build data in force before the fixture's own.
        BuildData data = test::signed_build_data(key, test::catalog_text(header, game_files), build_data().builtin_initial_list);
        data.site_base = server.base_url();
        return data;
    }

    fs::path work() const { return root / ".kestrova-update"; }

    // Each package holds one file with the nine bytes "mod bytes", which is where "bytes": 9 in
    // the expected listings comes from.
    ModPackage package(std::string id, std::uint32_t version, std::string path) const
    {
        return test::mod_package(std::move(id), version, {test::mod_file(std::move(path), "mod bytes")});
    }
    // extra is merged last, so it can add members or replace the default "enabled": true, as
    // {{"enabled", false}} does.
    Value entry(const ModPackage& p, Value extra = Value::object()) const
    {
        Value e{{"envelope", test::mod_envelope(key, p)}, {"enabled", true}};
        e.update(extra);
        return e;
    }
    void serve_site(const std::vector<Value>& entries)
    {
        server.put(site_path, Value{{"packages", entries}}.dump());
    }
    // Members are keyed by package id, so a second package with the same id would replace the
    // first. The whole file is rewritten on each call.
    void install(const std::vector<ModPackage>& packages)
    {
        Value mods = Value::object();
        for (const auto& p : packages)
            mods[p.id] = test::mod_envelope(key, p);
        test::write_file(work() / "mods.json", mods.dump());
    }

    test::FakeClock clock;
    test::SigningKey key{7};
    test::HttpServer server;
    test::ScopedBuildData scoped;
    test::TempDir dir;
    fs::path root = dir / "game";
};

// One bad entry refuses the complete catalog, not just itself, while unknown members beside
// "packages" are tolerated.
TEST_F(ModsTest, SiteCatalogFailsAsAWhole)
{
    // Builds m0 to m64, one more than the limit; the case that must pass takes the first 64 of the
    // same entries.
    std::vector<Value> full;
    for (int i = 0; i < 65; ++i)
        full.push_back(entry(package("m" + std::to_string(i), 1, "textures/sky.utx")));
    const Value alpha = entry(package("alpha", 1, "textures/sky.utx"));
    // The payload of version 2 sits under the signature made for version 1. The envelope keeps its
    // shape, so the answer is signature and not badMod.
    Value forged = alpha;
    forged["envelope"]["payload"] = test::mod_payload(package("alpha", 2, "textures/sky.utx"));

    struct Case {
        const char* name;
        std::string body;
        TextKey key; // empty: read
    };
    const Case cases[] = {
        {"64 packages", Value{{"packages", std::vector<Value>(full.begin(), full.begin() + 64)}}.dump(), {}},
        {"65 packages", Value{{"packages", full}}.dump(), keys::badMod},
        {"one id twice", Value{{"packages", {alpha, entry(package("alpha", 2, "music/theme.ogg"))}}}.dump(), keys::badMod},
        {"an entry without envelope", Value{{"packages", {alpha, Value{{"enabled", true}}}}}.dump(), keys::badMod},
        {"an entry that is no object", Value{{"packages", {alpha, 1}}}.dump(), keys::badMod},
        {"a forged entry", Value{{"packages", {alpha, forged}}}.dump(), keys::signature},
        {"other keys", Value{{"packages", {alpha}}, {"note", "x"}}.dump(), {}},
        {"no packages", R"({"note": 1})", keys::badMod},
        {"packages not an array", R"({"packages": {}})", keys::badMod},
        {"not JSON", "<html>", keys::badMod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto catalog = parse_mod_catalog(c.body);
        // A successful result has the empty key, so this one comparison covers accepted and
        // refused bodies.
        EXPECT_EQ(catalog.key(), c.key);
    }
}

TEST_F(ModsTest, FetchesTheCatalogFromTheSite)
{
    serve_site({entry(package("beta", 1, "music/theme.ogg")), entry(package("alpha", 1, "textures/sky.utx"))});
    auto catalog = fetch_mod_catalog();
    ASSERT_TRUE(catalog.ok()) << catalog.error().key << " " << catalog.error().detail;
    ASSERT_EQ(catalog->size(), 2u);
    // beta was served first, yet alpha comes first here: the catalog is ordered by id, not by
    // position in the reply.
    EXPECT_EQ(catalog->begin()->first, "alpha");
    EXPECT_EQ(server.requests(site_path).size(), 1u);

    server.set_reply(site_path, test::Reply{.status = 404});
    EXPECT_EQ(fetch_mod_catalog().key(), keys::network);
    // The body is one byte over the limit. Blanks are no JSON and would give badMod if they were
    // parsed, so the key manifest shows that the size decided.
    server.set_reply(site_path, test::Reply{.body = std::string(max_site_catalog_bytes + 1, ' ')});
    EXPECT_EQ(fetch_mod_catalog().key(), keys::manifest);
}

// Expected order is the installed mods (alpha, omega), then the site's remaining ones (eps,
// gamma). beta is left out for "enabled": false and delta for "enabled": 1, which is not the
// boolean true.
TEST_F(ModsTest, ListsInstalledModsThenTheSitesOthers)
{
    auto alpha_v2 = package("alpha", 2, "textures/sky.utx");
    alpha_v2.min_release = 1;
    auto gamma = package("gamma", 1, "system/font.ttf");
    gamma.min_release = 4; // the release is 3
    // alpha covers the optional members: the empty description gives way to "About alpha", of the
    // three "requires" items just "x" survives, and "max": 0 does not rule out release 3. eps and
    // gamma both ask for release 4, one by the entry's "min" and the other by the package's
    // min_release, so both are listed as incompatible.
    serve_site({
        entry(alpha_v2, {{"title", "Sky"}, {"description", ""}, {"image", "sky.png"}, {"requires", {"x", 7, "Bad"}},
                            {"max", 0}}),
        entry(package("beta", 1, "music/theme.ogg"), {{"enabled", false}}),
        entry(gamma, {{"enabled", true}}),
        entry(package("delta", 1, "system/font.ttf"), {{"enabled", 1}}),
        entry(package("eps", 1, "system/font.ttf"), {{"min", 4}}),
    });
    // alpha is installed in version 1 and offered in version 2, so its row shows version 2 with
    // installed 1. omega is unknown to the site: it stays listed but counts as incompatible.
    install({package("alpha", 1, "textures/sky.utx"), package("omega", 5, "music/theme.ogg")});

    auto listing = list_mods(root, "");
    ASSERT_TRUE(listing.ok()) << listing.error().key << " " << listing.error().detail;
    const Value expected = Value::parse(R"({
        "online": true, "sequence": 3, "packages": [
        {"id": "alpha", "version": 2, "installed": 1, "title": "Sky", "description": "About alpha",
         "image": "sky.png", "bytes": 9, "compatible": true, "requires": ["x"], "conflicts": []},
        {"id": "omega", "version": 5, "installed": 5, "title": "Title of omega", "description": "About omega",
         "image": "", "bytes": 9, "compatible": false, "requires": [], "conflicts": []},
        {"id": "eps", "version": 1, "installed": 0, "title": "Title of eps", "description": "About eps",
         "image": "", "bytes": 9, "compatible": false, "requires": [], "conflicts": []},
        {"id": "gamma", "version": 1, "installed": 0, "title": "Title of gamma", "description": "About gamma",
         "image": "", "bytes": 9, "compatible": false, "requires": [], "conflicts": []}]})");
    EXPECT_EQ(mod_catalog_json(*listing), expected);
    // Comparing the dumped text also fixes the member order and the compact form, which the
    // comparison of parsed values above does not see.
    EXPECT_EQ(mod_item_json(listing->packages[0]).dump(),
        R"({"bytes":9,"compatible":true,"conflicts":[],"description":"About alpha","id":"alpha","image":"sky.png",)"
        R"("installed":1,"requires":["x"],"title":"Sky","version":2})");
}

// Losing the site must not hide what is installed. The rows come from mods.json, are marked
// incompatible for want of a site entry, and the sequence still comes from the built-in catalog.
TEST_F(ModsTest, ListsInstalledModsWithoutTheSite)
{
    std::vector<Value> full;
    for (int i = 0; i < 65; ++i)
        full.push_back(entry(package("m" + std::to_string(i), 1, "textures/sky.utx")));
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // In the second case the server does answer, but the catalog is refused for its size; the
    // listing treats that like an unreachable site and reports online as false.
    const Case cases[] = {
        {"site unavailable", [&] { server.set_reply(site_path, test::Reply{.status = 503}); }},
        {"65 site packages", [&] { serve_site(full); }},
    };
    install({package("alpha", 1, "textures/sky.utx")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto listing = list_mods(root, "");
        ASSERT_TRUE(listing.ok());
        EXPECT_FALSE(listing->online);
        EXPECT_EQ(listing->sequence, 3u);
        ASSERT_EQ(listing->packages.size(), 1u);
        EXPECT_EQ(listing->packages[0].id, "alpha");
        EXPECT_EQ(listing->packages[0].installed, 1u);
        EXPECT_FALSE(listing->packages[0].compatible);
    }
}

// The steps share one fixture, so each puts back the folder or the clock it changed before the
// next one runs.
TEST_F(ModsTest, ListingFailuresAndFallbacks)
{
    serve_site({entry(package("alpha", 1, "textures/sky.utx"))});

    fs::remove_all(work());
    auto empty = list_mods(root, "");
    ASSERT_TRUE(empty.ok()) << "no working folder: nothing installed";
    ASSERT_EQ(empty->packages.size(), 1u);
    EXPECT_TRUE(empty->packages[0].compatible);
    fs::create_directories(work());

    // A bad address fails the whole listing, unlike a site that cannot be read, which just turns
    // online off.
    EXPECT_EQ(list_mods(root, "ftp://127.0.0.1/").key(), keys::address);

    // 48 hours go past the 24 hours of validity. The listing still succeeds, with sequence 0 in
    // place of 3.
    clock.advance(std::chrono::hours(48)); // the built-in catalog has expired
    auto stale = list_mods(root, "");
    ASSERT_TRUE(stale.ok());
    EXPECT_EQ(stale->sequence, 0u);
    clock.advance(-std::chrono::hours(48));

    // The envelope is properly signed, but for alpha, and is stored under "beta". The member name
    // has to match the signed id, or the listing fails.
    auto mismatched = test::mod_envelope(key, package("alpha", 1, "textures/sky.utx"));
    test::write_file(work() / "mods.json", Value{{"beta", mismatched}}.dump());
    EXPECT_EQ(list_mods(root, "").key(), keys::badMod);
}

// mods_digest has two results: the digest it returns and catalog.files, which it changes in place.
// Without a mods.json the digest is that of an empty object and the files stay as they were.
TEST_F(ModsTest, DigestOfTheInstalledSelection)
{
    updater::Catalog catalog;
    catalog.sequence = 3;
    catalog.files = game_files;
    auto digest = mods_digest(work(), catalog);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, sha256_hex("{}"));
    EXPECT_EQ(catalog.files, game_files);

    const auto alpha = package("alpha", 1, "TEXTURES/sky.utx");
    Value recorded = test::mod_envelope(key, alpha);
    recorded["requires"] = Value::array();
    recorded["conflicts"] = Value::array({"zeta"});
    // The file is written indented and with extra blanks, while the expected digest is taken over
    // the compact dump: layout must not change the digest.
    test::write_file(work() / "mods.json", "{ \"alpha\" : " + recorded.dump(2) + " }\n");
    digest = mods_digest(work(), catalog);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, sha256_hex(Value{{"alpha", recorded}}.dump())) << "the digest of the compact form";
    // The match ignores case. The entry keeps the catalog's spelling, takes size and hash from the
    // mod, and its source becomes "mod".
    EXPECT_EQ(catalog.files[0], (game::Entry{"textures/Sky.utx", alpha.files[0].size, alpha.files[0].sha256, "mod"}));

    // Both packages claim the same file, spelled "TEXTURES/sky.utx" and "textures/sky.utx"; that
    // is a conflict although the texts differ.
    auto conflicting = package("beta", 1, "textures/sky.utx");
    install({alpha, conflicting});
    // The earlier call replaced an entry in place, so the list is set back before the next one.
    catalog.files = game_files;
    EXPECT_EQ(mods_digest(work(), catalog).key(), keys::modConflict);
}

TEST_F(ModsTest, ReadsModsFileWithinItsLimits)
{
    KD_SKIP_WITHOUT_LINKS();
    // The members are empty objects and still pass: reading the file checks its size, form and
    // number of members, not the envelopes.
    Value sixty_four = Value::object();
    for (int i = 0; i < 64; ++i)
        sixty_four["m" + std::to_string(i)] = Value::object();
    Value sixty_five = sixty_four;
    sixty_five["z"] = Value::object();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        TextKey key;
        std::size_t members;
    };
    // The oversized file is "{}" followed by blanks, two bytes over the limit and otherwise valid
    // JSON, so nothing but its size can refuse it. The link points to a path that does not exist,
    // so it is refused for being a link.
    const Case cases[] = {
        {"absent", [] {}, {}, 0},
        {"64 members", [&] { test::write_file(work() / "mods.json", sixty_four.dump()); }, {}, 64},
        {"65 members", [&] { test::write_file(work() / "mods.json", sixty_five.dump()); }, keys::badMod, 0},
        {"over 4 MiB", [&] { test::write_file(work() / "mods.json", "{}" + std::string(max_mods_file_bytes, ' ')); },
         keys::badMod, 0},
        {"an array", [&] { test::write_file(work() / "mods.json", "[]"); }, keys::badMod, 0},
        {"a member twice", [&] { test::write_file(work() / "mods.json", R"({"a":{},"a":{}})"); }, keys::badMod, 0},
        {"a folder", [&] { fs::create_directory(work() / "mods.json"); }, keys::unsafePath, 0},
        {"a link", [&] { fs::create_symlink(dir / "elsewhere", work() / "mods.json"); }, keys::unsafePath, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a file, a folder or a link at mods.json; removing the
        // whole working folder gives each case the same start.
        fs::remove_all(work());
        fs::create_directories(work());
        c.arrange();
        auto mods = read_mods_file(work());
        EXPECT_EQ(mods.key(), c.key);
        if (mods) {
            EXPECT_EQ(mods->size(), c.members);
        }
    }
}

} // namespace
} // namespace kd::mods
