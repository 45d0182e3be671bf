/*
 * Tests switching one mod on or off through apply_mod_switch, run against an installed client in a
 * temporary folder with a local test server standing in for the mod site. A test usually publishes
 * a package list and the blobs behind it, calls the switch, then compares the answer with what
 * lies on disk: mods.json, the game files, the markers and the backup folders. A successful answer
 * with no names means the transaction already ran; one with names is a plan that takes effect once
 * it is passed to download(). Refusals are expected to leave the selection and the game files as
 * they were. The base fixture's clock, progress and catalog are shared by the steps of a test, so
 * the order of those steps matters.
 */
#include "updater/transaction/mod_switch.h"

#include "common/text_keys.h"
#include "mods/mods_file.h"
#include "support/mod_signing.h"
#include "transaction/transaction_fixture.h"
#include "updater/backups.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace kd::transaction {
namespace {

using nlohmann::json;
using test::Blob;
using test::make_blob;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// The package list is served under this path and mod blobs under another, so a 503 set here takes
// down the list alone.
const std::string site_path = "/modules/kestrova-launcher/v1/mods";

// An installed client of release 2 (the sample files) with its `installed` marker, a site that the
// build data points at, and mod blobs served where the transfer fetches them.
class ModSwitchTest : public test::TransactionFixture {
protected:
    // Order matters: publish() returns the digest that the installed marker is built from. The
    // final offer({}) makes the site answer with an empty list until a test offers something.
    ModSwitchTest()
    {
        BuildData data = build_data();
        data.site_base = server.base_url();
        replace_build_data(std::move(data));
        digest = publish(2, sample_files());
        place_client();
        write_file(marker(installed_marker), marker_for(2, digest));
        offer({});
    }

    // A package of one file replacing the catalog file at path with content of its own.
    mods::ModPackage package(std::string id, std::uint32_t version, const std::string& path,
        const std::string& content) const
    {
        return test::mod_package(std::move(id), version, {test::mod_file(path, content)});
    }
    // The blob's address is the hash of its content, so a test must pass the same text here as to
    // package(), and blobs of different content can be served side by side.
    void serve_mod(const std::string& content)
    {
        server.put("/launcher/mods/blobs/" + sha256_hex(content), content);
    }

    // update() overwrites members that already exist and adds the rest: {"enabled", false}
    // replaces the default true, while {"min", 3} becomes a new member beside the envelope.
    json entry(const mods::ModPackage& p, json extra = json::object()) const
    {
        json e{{"envelope", test::mod_envelope(key, p)}, {"enabled", true}};
        e.update(extra);
        return e;
    }
    void offer(const std::vector<json>& entries) { server.put(site_path, json{{"packages", entries}}.dump()); }

    // mods.json holding these members, each as an enable records it (envelope with the lists).
    struct Installed {
        mods::ModPackage package;
        // Both lists default to empty, so a case can write {sky1}; a conflict alone needs the
        // empty list before it, as in {night, {}, {"sky"}}.
        std::vector<std::string> requires_ids = {};
        std::vector<std::string> conflicts = {};
    };
    // Replaces the whole selection. With no members it still writes an empty object, so mods.json
    // exists and can be read back for comparison.
    void install(const std::vector<Installed>& members) const
    {
        json map = json::object();
        for (const Installed& member : members) {
            json value = test::mod_envelope(key, member.package);
            value["requires"] = member.requires_ids;
            value["conflicts"] = member.conflicts;
            map[member.package.id] = value;
        }
        write_file(working() / "mods.json", map.dump());
    }
    json mods_json() const { return json::parse(read_file(working() / "mods.json")); }

    // Uses the fixture's shared progress object, so a cancel requested on it also reaches later
    // switches in the same test.
    Result<flow::Plan> switch_mod(const std::string& id, std::uint32_t version, bool enable)
    {
        return apply_mod_switch(root, host(), id, version, enable, progress);
    }

    // These indices depend on the order of the sample files; reordering those would make the tests
    // act on other files.
    const Blob& giran() const { return published[1]; } // textures/Giran.utx
    const Blob& oren() const { return published[3]; }  // music/Oren.ogg

    std::string digest;
};

// The folder matches the catalog beforehand, so the mod's own file is the only work to do. That is
// the condition for enabling and disabling without a confirmation.
TEST_F(ModSwitchTest, EnableAndDisableRunTheTransactionAtOnce)
{
    const std::string sky = "sky texture of the mod";
    const auto p = package("sky", 1, giran().entry.path, sky);
    serve_mod(sky);
    offer({entry(p, {{"requires", json::array()}, {"conflicts", {"night"}}})});

    auto enabled = switch_mod("sky", 1, true);
    ASSERT_TRUE(enabled) << enabled.error().key << " " << enabled.error().detail;
    EXPECT_TRUE(enabled->names.empty());
    EXPECT_FALSE(enabled->pending);
    EXPECT_EQ(read_file(file(giran())), sky);
    EXPECT_FALSE(exists(marker(pending_marker)));
    EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));

    // The recorded member is the site's envelope with the site's lists.
    const json recorded = mods_json();
    // Must be an ASSERT: the object is const, and operator[] on a const json with an absent key is
    // undefined behaviour.
    ASSERT_TRUE(recorded.contains("sky"));
    EXPECT_EQ(recorded["sky"]["payload"], test::mod_payload(p));
    EXPECT_EQ(recorded["sky"]["conflicts"], json::array({"night"}));
    EXPECT_EQ(recorded["sky"]["requires"], json::array());

    // The catalog's file was kept as a backup copy before the mod's took its place.
    auto backups = backup_folders();
    // Stops the test unless there is exactly one folder, since the next check indexes the first.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_file(backups[0] / updater::flatten_path(giran().entry.path)), giran().bytes);

    // Disabling needs no site: it brings the catalog's own file back.
    server.set_reply(site_path, test::Reply{.status = 503});
    clock.advance(std::chrono::seconds(1));
    auto disabled = switch_mod("sky", 1, false);
    ASSERT_TRUE(disabled) << disabled.error().key << " " << disabled.error().detail;
    EXPECT_TRUE(disabled->names.empty());
    EXPECT_EQ(read_file(file(giran())), giran().bytes);
    // Disabling the last mod leaves an empty object in the file and does not delete it.
    EXPECT_EQ(mods_json(), json::object());
    for (const Blob& blob : published)
        EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;

    // A later check finds the folder in step with the catalog and the (empty) selection.
    auto after = check();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->names.empty());
    EXPECT_FALSE(after->pending);
}

// Removing a catalog file the mod does not touch gives the plan work beyond the switch itself.
// Giran.utx is present with the wrong content and counts as changed, Oren.ogg is absent and counts
// as missing, so the switch returns both names and leaves the game files alone.
TEST_F(ModSwitchTest, OtherWorkWaitsForThePlayer)
{
    const std::string sky = "sky texture of the mod";
    serve_mod(sky);
    offer({entry(package("sky", 1, giran().entry.path, sky))});
    fs::remove(file(oren()));

    auto plan = switch_mod("sky", 1, true);
    ASSERT_TRUE(plan) << plan.error().key << " " << plan.error().detail;
    EXPECT_EQ(plan->names, (std::vector<std::string>{giran().entry.path, oren().entry.path}));
    EXPECT_EQ(plan->missing, 1u);
    EXPECT_EQ(plan->changed, 1u);
    // Only the selection is recorded; no game file was touched.
    EXPECT_TRUE(mods_json().contains("sky"));
    EXPECT_EQ(read_file(file(giran())), giran().bytes);
    EXPECT_FALSE(exists(file(oren())));
    EXPECT_FALSE(exists(marker(pending_marker)));

    // The player's confirmation brings in both.
    auto done = download(*plan);
    ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
    EXPECT_EQ(read_file(file(giran())), sky);
    EXPECT_EQ(read_file(file(oren())), oren().bytes);
}

// The selection is recorded before the files are moved, so a failed move leaves mods.json already
// naming the mod and the pending marker in place. The next check reports that unfinished work, and
// a download completes it without another switch.
TEST_F(ModSwitchTest, AFailedApplyKeepsTheSelectionForTheNextDownload)
{
    const std::string sky = "sky texture of the mod";
    serve_mod(sky);
    offer({entry(package("sky", 1, giran().entry.path, sky))});
    // On a platform with forward slashes, x/textures/Giran.utx loses its first character and
    // leaves /textures/Giran.utx to match. The later download succeeds without this fault being
    // cleared, so the test relies on a fault with default counts not failing every call.
    platform::Fault fault;
    fault.operation = platform::Operation::rename_replace;
    // The entry's path as the game root joins it, separator before it included.
    fault.path_contains = (std::filesystem::path("x") / giran().entry.path).string().substr(1);
    platform::fake().inject(fault);

    EXPECT_EQ(switch_mod("sky", 1, true).key(), keys::locked);
    EXPECT_TRUE(mods_json().contains("sky"));
    EXPECT_EQ(read_file(file(giran())), giran().bytes);
    EXPECT_EQ(marker_text_of(pending_marker), marker_for(2, digest));

    clock.advance(std::chrono::seconds(1));
    auto plan = check();
    ASSERT_TRUE(plan) << plan.error().key << " " << plan.error().detail;
    EXPECT_TRUE(plan->pending);
    EXPECT_EQ(plan->names, std::vector<std::string>{giran().entry.path});
    auto done = download(*plan);
    ASSERT_TRUE(done) << done.error().key << " " << done.error().detail;
    EXPECT_EQ(read_file(file(giran())), sky);
    EXPECT_FALSE(exists(marker(pending_marker)));
}

// The snapshot of the flow shows only 40 names; the decision must look at every one of them.
TEST_F(ModSwitchTest, EveryNameToFetchDecidesNotOnlyTheFirstForty)
{
    std::vector<Blob> files;
    // Starting at 100 gives T100 to T141, all of equal width, so sorting by name and by number
    // agree.
    for (std::uint32_t i = 0; i < 42; ++i)
        files.push_back(make_blob("textures/T" + std::to_string(100 + i) + ".utx", 40, 500 + i));
    publish(3, files);
    place(files);
    fs::remove(file(files.back()));

    std::vector<game::Entry> mod_files;
    for (std::size_t i = 0; i < 41; ++i) {
        std::string content = "mod texture " + std::to_string(i);
        mod_files.push_back(test::mod_file(files[i].entry.path, content));
        serve_mod(content);
    }
    offer({entry(test::mod_package("big", 1, mod_files))});

    auto plan = switch_mod("big", 1, true);
    ASSERT_TRUE(plan) << plan.error().key << " " << plan.error().detail;
    // 41 files of the mod plus the missing catalog file.
    EXPECT_EQ(plan->names.size(), 42u);
    EXPECT_EQ(plan->names.back(), files.back().entry.path);
    EXPECT_EQ(read_file(file(files[0])), files[0].bytes);
    EXPECT_EQ(marker_text_of(installed_marker), marker_for(2, digest));
}

// Each row sets up a selection, a site list and sometimes one more disturbance, then expects a
// specific key and no trace on disk.
TEST_F(ModSwitchTest, RefusalsLeaveTheSelectionAndTheGameAlone)
{
    const std::string sky = "sky texture";
    const auto sky1 = package("sky", 1, giran().entry.path, sky);
    const auto sky2 = package("sky", 2, giran().entry.path, sky + " 2");
    const auto night = package("night", 1, oren().entry.path, "night music");
    auto needs_sky = package("rain", 1, oren().entry.path, "rain music");
    needs_sky.required = {"sky"};
    const auto unlisted = package("odd", 1, "textures/Unlisted.utx", "odd");

    // Sixty-four recorded members, m0 to m63, with empty lists: adding sky would make 65, and no
    // recorded conflict can be the reason for the refusal.
    std::vector<Installed> many;
    for (int i = 0; i < 64; ++i)
        many.push_back({package("m" + std::to_string(i), 1, giran().entry.path, "x")});

    struct Case {
        const char* name;
        std::vector<Installed> installed;
        std::vector<json> offered;
        std::string id;
        std::uint32_t version;
        bool enable;
        TextKey key;
        // Runs after the selection and the site list are in place, so it can override either of
        // them.
        std::function<void()> setup = {};
    };
    // Enabling needs a version above the recorded one: 1 over 1 and 1 over 2 are both rollbacks,
    // whereas 3 over 1 gets past that and fails because the site offers 2. Conflicts count in both
    // directions, whether the recorded night names sky or the offered sky names night.
    // Requirements likewise come from the signed package or from the list beside it. A min of 3
    // excludes the installed release 2.
    const Case cases[] = {
        {"enabling the installed version again", {{sky1}}, {entry(sky1)}, "sky", 1, true, keys::rollback},
        {"enabling an older version", {{sky2}}, {entry(sky1)}, "sky", 1, true, keys::rollback},
        {"enabling a version the site does not offer", {{sky1}}, {entry(sky2)}, "sky", 3, true, keys::modVersion},
        {"enabling what the site does not offer", {}, {entry(night)}, "sky", 1, true, keys::badMod},
        {"enabling an entry the site disabled", {}, {entry(sky1, {{"enabled", false}})}, "sky", 1, true,
            keys::modVersion},
        {"enabling an entry with enabled not exactly true", {}, {entry(sky1, {{"enabled", 1}})}, "sky", 1, true,
            keys::modVersion},
        {"enabling outside the site's release window", {}, {entry(sky1, {{"min", 3}})}, "sky", 1, true,
            keys::modVersion},
        {"enabling a file the catalog does not list", {}, {entry(unlisted)}, "odd", 1, true, keys::modVersion},
        {"enabling against a recorded conflict", {{night, {}, {"sky"}}}, {entry(sky1)}, "sky", 1, true,
            keys::modConflict},
        {"enabling against a conflict the site names", {{night}}, {entry(sky1, {{"conflicts", {"night"}}})}, "sky",
            1, true, keys::modConflict},
        {"enabling without a requirement the site names", {}, {entry(sky1, {{"requires", {"night"}}})}, "sky", 1,
            true, keys::modConflict},
        {"enabling without the package's requirement", {}, {entry(needs_sky)}, "rain", 1, true, keys::modConflict},
        {"enabling a 65th mod", many, {entry(sky1)}, "sky", 1, true, keys::badMod},
        {"enabling while the site is down", {}, {}, "sky", 1, true, keys::network,
            [&] { server.set_reply(site_path, test::Reply{.status = 503}); }},
        {"disabling what is not installed", {{night}}, {}, "sky", 1, false, keys::changedPlan},
        {"disabling what a package requires", {{sky1}, {needs_sky}}, {}, "sky", 1, false, keys::modConflict},
        {"disabling what a recorded list requires", {{sky1}, {night, {"sky"}}}, {}, "sky", 1, false,
            keys::modConflict},
        {"a newer release in the installed marker", {{sky1}}, {}, "sky", 1, false, keys::rollback,
            [&] { write_file(marker(installed_marker), marker_for(3, digest)); }},
        {"no game program", {{sky1}}, {}, "sky", 1, false, keys::noGame,
            [&] { fs::remove(root / "system" / "L2.exe"); }},
        // Last: a cancel stays accepted.
        {"cancelled by the player", {}, {entry(sky1)}, "sky", 1, true, keys::cancelled, [&] { progress.cancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.installed);
        offer(c.offered);
        // Served in every row, so a missing blob cannot be what keeps version 1 of sky from being
        // applied.
        serve_mod(sky);
        if (c.setup)
            c.setup();
        // Read after setup, so the comparison starts from exactly what the switch is given.
        const std::string before = read_file(working() / "mods.json");

        auto answer = switch_mod(c.id, c.version, c.enable);
        // The detail is read only on failure, because a successful result holds no error.
        EXPECT_EQ(answer.key(), c.key) << (answer ? "" : answer.error().detail);
        EXPECT_EQ(read_file(working() / "mods.json"), before);
        for (const Blob& blob : published)
            EXPECT_EQ(read_file(file(blob)), blob.bytes) << blob.entry.path;
        EXPECT_FALSE(exists(marker(pending_marker)));
        EXPECT_TRUE(backup_folders().empty());

        // Back to the installed client of release 2 for the next case.
        server.set_reply(site_path, test::Reply{});
        write_file(marker(installed_marker), marker_for(2, digest));
        place_client();
    }
}

// An unacceptable id, such as one with a capital, 49 characters or a leading hyphen, must be
// refused before the working folder is created. The folder is removed once, and its absence is
// checked after each attempt.
TEST_F(ModSwitchTest, AnInvalidIdCreatesNothing)
{
    fs::remove_all(working());
    for (const std::string& id : std::vector<std::string>{"Sky", std::string(49, 'a'), "-sky", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(switch_mod(id, 1, true).key(), keys::noGame);
        EXPECT_FALSE(exists(working()));
    }
}

} // namespace
} // namespace kd::transaction
