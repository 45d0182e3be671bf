/*
 * Pins what verify_catalog accepts and which text key it reports when it refuses, then checks the
 * path, layer, second-format and release-folder rules on their own. The fixture puts a trusted key
 * and a built-in catalog into the build data; the tests write a catalog as text, sign that text
 * and hand both over. Table rows mostly break one rule each, so the key shows which rule refused
 * them, and a default TextKey stands for success. Where a valid component path is needed, it is
 * taken from initial_dll_set() and not written down.
 */
#include "updater/catalog.h"
#include "updater/initial_list.h"

#include "common/build_data.h"
#include "common/text_keys.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::updater {
namespace {

using namespace std::string_literals;
using game::Entry;

// The catalog runs for 365 days (1828697803 - 1797161803 = 31536000 s), inside the 366 days that
// TimeLimits pins, and now lies one day after created. The default header therefore passes the
// time checks, and a test has to change it to see keys::expired.
constexpr std::uint64_t created = 1797161803;
constexpr std::uint64_t expires = 1828697803;
constexpr std::uint64_t now = created + 86400;

// A digest is 64 lower-case hexadecimal digits. Two different values let a comparison notice a
// digest that was taken from the wrong entry.
const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

// The default sequence 5 differs from the 3 of the fixture's built-in catalog, so the two cannot
// be confused in a comparison.
test::CatalogHeader header(std::uint64_t sequence = 5)
{
    test::CatalogHeader h;
    h.sequence = sequence;
    h.created = created;
    h.expires = expires;
    return h;
}

// The second path has a space and brackets in its name, so the plain acceptance test covers those
// characters as well.
std::vector<Entry> files()
{
    return {{"maps/Aden.unr", 10, digest_a, "base"}, {"textures/Giran (2).utx", 20, digest_b, "patch"}};
}

// Every test trusts a key of its own; the built-in initial list stays the build's, so the component
// set is the same whichever test builds it first.
class CatalogTest : public testing::Test {
protected:
    // Has to stay above data: members are initialised in the order of their declaration, and the
    // initialiser of data signs with this key.
    test::SigningKey key;
    // The argument is evaluated before the replacement is in place, so build_data() still gives
    // the build's own initial list here, which is then carried over into the new data.
    test::ScopedBuildData data{
        test::signed_build_data(key, test::catalog_text(header(3), files()), build_data().builtin_initial_list)};

    // Signs exactly the text it gets, so a refusal comes from the text or the time and not from
    // the signature.
    Result<Catalog> verify(const std::string& text, std::uint64_t at = now)
    {
        return verify_catalog(text, key.sign(text), at);
    }
};

TEST_F(CatalogTest, AcceptsAValidCatalog)
{
    auto catalog = verify(test::catalog_text(header(), files()));
    // Ends the test on failure, because the lines below dereference the result, which then holds
    // an error instead of a catalog.
    ASSERT_TRUE(catalog) << catalog.error().detail;
    EXPECT_EQ(catalog->product, "kestrova-drulk-c4");
    EXPECT_EQ(catalog->schema, 1u);
    EXPECT_EQ(catalog->channel, "stable");
    EXPECT_EQ(catalog->sequence, 5u);
    EXPECT_EQ(catalog->created, created);
    EXPECT_EQ(catalog->expires, expires);
    EXPECT_EQ(catalog->files, files());
}

// Gives inputs with two faults and expects the key of the earlier step. The order this proves is:
// length, signature, JSON and header, time limits, entries. An over-long text with a foreign
// signature gives manifest, so the length comes before the signature; an expired catalog with a
// bad entry gives expired, so the time comes before the entries.
TEST_F(CatalogTest, FirstFailingStepDecides)
{
    const std::string good = test::catalog_text(header(), files());
    // Spaces after the object are legal JSON, so the padding changes the length and nothing else.
    // That makes the text of exactly catalog_max_bytes valid, and one more space crosses the
    // limit.
    const std::string padded = good + std::string(catalog_max_bytes - good.size(), ' ');
    const std::string too_long = padded + " ";
    const std::string bad_json = good + "x";
    test::CatalogHeader bad_schema = header();
    bad_schema.schema = 2;
    bad_schema.expires = now; // expired as well: the header is checked first
    test::CatalogHeader stale = header();
    // A catalog whose expiry equals the current time already counts as expired.
    stale.expires = now;
    std::vector<Entry> bad_entries = files();
    bad_entries[0].path = "maps/x.exe";
    // A genuine signature by the trusted key with the right length, but made over one extra space.
    // It fails because of the bytes it covers and not because of its form.
    const std::string other_signature = key.sign(good + " ");

    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> signature; // none: a signature of the text
        // The default value means that the catalog must be accepted, as key() of a successful
        // result compares equal to it.
        TextKey key;
    } cases[] = {
        {"exactly 8 MiB", padded, key.sign(padded), {}},
        {"one byte more, signed", too_long, key.sign(too_long), keys::manifest},
        {"one byte more, unsigned", too_long, other_signature, keys::manifest},
        {"signature of other bytes, text invalid too", bad_json, other_signature, keys::signature},
        {"signature of 63 bytes", good, key.sign(good).substr(0, 63), keys::signature},
        {"signature of 65 bytes", good, key.sign(good) + "x", keys::signature},
        {"no signature", good, std::string(), keys::signature},
        {"signed by another key", good, test::SigningKey(9).sign(good), keys::signature},
        {"signed text that is not JSON", bad_json, key.sign(bad_json), keys::manifest},
        {"bad header and expired", test::catalog_text(bad_schema, bad_entries), std::nullopt, keys::manifest},
        {"expired and a bad entry", test::catalog_text(stale, bad_entries), std::nullopt, keys::expired},
        {"bad entry", test::catalog_text(header(), bad_entries), std::nullopt, keys::manifest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent signature and an empty one differ here: nullopt makes the loop sign the text,
        // while the empty string of the "no signature" row is passed on as it stands.
        auto catalog = verify_catalog(c.text, c.signature ? *c.signature : key.sign(c.text), now);
        EXPECT_EQ(catalog.key(), c.key) << (catalog ? "" : catalog.error().detail);
    }
}

// Each text carries a correct signature and a header inside the time limits, so keys::manifest can
// only come from the form or the content of the text. Rows written as raw JSON cover what the
// catalog_text helper is not used for, such as repeated keys or a number in another notation.
TEST_F(CatalogTest, RefusesMalformedText)
{
    const std::string entry = R"({"path":"maps/Aden.unr","layer":"base","size":10,"sha256":")" + digest_a + R"("})";
    // Ends with a comma so that "files" or a further key can follow directly. The rows that change
    // a field in this part spell the header out again.
    const std::string head = R"("product":"kestrova-drulk-c4","schema":1,"channel":"stable","sequence":5,)"
                             R"("created":1797161803,"expires":1828697803,)";
    auto catalog = [&](const std::string& inner) { return "{" + head + R"("files":[)" + inner + "]}"; };
    const struct {
        const char* name;
        // Some values would look right after a careless conversion: 4294967297 is 2^32 + 1 and
        // becomes 1 when cut to 32 bits, 5.0 equals 5 and 1e1 equals 10. The row with a NUL needs
        // the s suffix, since a plain "\0" literal would append nothing.
        std::string text;
    } cases[] = {
        {"repeated catalog key", "{" + head + R"("sequence":6,"files":[)" + entry + "]}"},
        {"repeated entry key", catalog(R"({"path":"maps/Aden.unr","path":"maps/Dion.unr","layer":"base","size":10,"sha256":")" + digest_a + R"("})")},
        {"other catalog key", "{" + head + R"("note":"","files":[)" + entry + "]}"},
        {"other entry key", catalog(R"({"path":"maps/Aden.unr","layer":"base","size":10,"mode":1,"sha256":")" + digest_a + R"("})")},
        {"missing catalog key", R"({"product":"kestrova-drulk-c4","schema":1,"channel":"stable","sequence":5,"created":1797161803,"files":[)" + entry + "]}"},
        {"missing entry key", catalog(R"({"path":"maps/Aden.unr","layer":"base","sha256":")" + digest_a + R"("})")},
        {"float sequence", R"({"product":"kestrova-drulk-c4","schema":1,"channel":"stable","sequence":5.0,"created":1797161803,"expires":1828697803,"files":[)" + entry + "]}"},
        {"exponent size", catalog(R"({"path":"maps/Aden.unr","layer":"base","size":1e1,"sha256":")" + digest_a + R"("})")},
        {"negative size", catalog(R"({"path":"maps/Aden.unr","layer":"base","size":-10,"sha256":")" + digest_a + R"("})")},
        {"schema above 32 bits", R"({"product":"kestrova-drulk-c4","schema":4294967297,"channel":"stable","sequence":5,"created":1797161803,"expires":1828697803,"files":[)" + entry + "]}"},
        {"schema as text", R"({"product":"kestrova-drulk-c4","schema":"1","channel":"stable","sequence":5,"created":1797161803,"expires":1828697803,"files":[)" + entry + "]}"},
        {"byte-order mark", "\xEF\xBB\xBF" + catalog(entry)},
        {"text after the object", catalog(entry) + "\n{}"},
        {"NUL after the object", catalog(entry) + "\0"s},
        {"files not an array", "{" + head + R"("files":)" + entry + "}"},
        {"an array, not an object", "[" + catalog(entry) + "]"},
        {"ill-formed UTF-8 in a path", catalog(R"({"path":"maps/A)" "\xC3" R"(.unr","layer":"base","size":10,"sha256":")" + digest_a + R"("})")},
        {"sequence 0", test::catalog_text(header(0), files())},
        {"no files", test::catalog_text(header(), {})},
        {"channel in other case", [] { auto h = header(); h.channel = "Stable"; return test::catalog_text(h, files()); }()},
        {"schema 2", [] { auto h = header(); h.schema = 2; return test::catalog_text(h, files()); }()},
        {"other product", [] { auto h = header(); h.product = "kestrova-drulk-c4 "; return test::catalog_text(h, files()); }()},
        {"path in a sub-folder", test::catalog_text(header(), {{"maps/old/Aden.unr", 1, digest_a, "base"}})},
        {"path with two dots", test::catalog_text(header(), {{"maps/Aden..unr", 1, digest_a, "base"}})},
        {"path with a backslash", test::catalog_text(header(), {{"maps\\Aden.unr", 1, digest_a, "base"}})},
        {"executable", test::catalog_text(header(), {{"system/L2.exe", 1, digest_a, "base"}})},
        {"paths equal ignoring case", test::catalog_text(header(), {{"maps/Aden.unr", 1, digest_a, "base"}, {"MAPS/aden.UNR", 1, digest_b, "patch"}})},
        {"upper-case digest", test::catalog_text(header(), {{"maps/Aden.unr", 1, std::string(63, 'a') + "A", "base"}})},
        {"short digest", test::catalog_text(header(), {{"maps/Aden.unr", 1, std::string(63, 'a'), "base"}})},
        {"digest not hexadecimal", test::catalog_text(header(), {{"maps/Aden.unr", 1, std::string(63, 'a') + "g", "base"}})},
        {"file above 8 GiB", test::catalog_text(header(), {{"maps/Aden.unr", catalog_max_file_size + 1, digest_a, "base"}})},
        {"layer initial", test::catalog_text(header(), {{"maps/Aden.unr", 1, digest_a, "initial"}})},
        {"layer mod", test::catalog_text(header(), {{"maps/Aden.unr", 1, digest_a, "mod"}})},
        {"layer in capitals", test::catalog_text(header(), {{"maps/Aden.unr", 1, digest_a, "Base"}})},
        {"component not in the set", test::catalog_text(header(), {{"system/Other.dll", 2048, digest_a, "component"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify(c.text);
        EXPECT_EQ(result.key(), keys::manifest) << (result ? "accepted" : result.error().detail);
    }
    // The control for the raw rows: if the shared head and entry were invalid themselves, those
    // rows would be refused for the wrong reason and still pass.
    ASSERT_TRUE(verify(catalog(entry))) << "the raw form itself is valid";
}

// Checks both sides of each limit: the number of files, the sum of their sizes and the size of a
// single file.
TEST_F(CatalogTest, LimitsCountAndTotalSize)
{
    // The index in the name keeps the paths different, because equal paths would be refused before
    // a limit could matter.
    auto many = [](std::size_t count, std::uint64_t size) {
        std::vector<Entry> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({"maps/m" + std::to_string(i) + ".unr", size, digest_a, "base"});
        return test::catalog_text(header(), list);
    };
    // With one byte per file the total stays small, so the count alone decides. The text of the
    // largest permitted list also has to fit into catalog_max_bytes for this to pass.
    EXPECT_TRUE(verify(many(catalog_max_files, 1)));
    EXPECT_EQ(verify(many(catalog_max_files + 1, 1)).key(), keys::manifest);
    EXPECT_TRUE(verify(many(16, catalog_max_file_size)));   // 128 GiB exactly
    // 17 files of 8 GiB make 136 GiB. Each file is within its own limit, so the refusal comes from
    // the sum.
    EXPECT_EQ(verify(many(17, catalog_max_file_size)).key(), keys::manifest);
    EXPECT_TRUE(verify(test::catalog_text(header(), {{"maps/Aden.unr", catalog_max_file_size, digest_a, "base"}})));
}

// Four rules meet here: created may lie up to 300 s ahead of now, expires must be later than now,
// expires must be later than created, and the span between them may not exceed
// catalog_max_validity.
TEST_F(CatalogTest, TimeLimits)
{
    const struct {
        const char* name;
        std::uint64_t created;
        std::uint64_t expires;
        // The last two rows isolate the order of the two times. With created at now + 200 and
        // expires at now + 100, the start is within the 300 s and the end is still ahead, so
        // nothing but the order refuses it. An unsigned expires - created would wrap around there,
        // so the order cannot be left to the span check.
        TextKey key;
    } cases[] = {
        {"created 300 s ahead", now + 300, now + 1000, {}},
        {"created 301 s ahead", now + 301, now + 1000, keys::expired},
        {"expires now", now - 10, now, keys::expired},
        {"expires in a second", now - 10, now + 1, {}},
        {"valid for 366 days", now - 10, now - 10 + catalog_max_validity, {}},
        {"valid for a second more", now - 10, now - 10 + catalog_max_validity + 1, keys::expired},
        {"expires when created", now + 100, now + 100, keys::expired},
        {"expires before created", now + 200, now + 100, keys::expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = header();
        h.created = c.created;
        h.expires = c.expires;
        EXPECT_EQ(verify(test::catalog_text(h, files())).key(), c.key);
    }
}

// A path is one known folder, one slash and a file name with a permitted extension; folder and
// extension match in either case. Single dots and spaces may stand inside the name, but not at its
// start, and two dots in a row are refused.
TEST(CatalogPaths, GamePathRules)
{
    const struct {
        const char* path;
        // Windows device names are refused as the stem in either case, even with a space behind
        // them ("con .u"), while com, comx and com10 are ordinary names. Stems containing backup,
        // and the .bak, before_patch and GameGuard rows, are refused although their folder and
        // extension are fine.
        bool allowed;
    } cases[] = {
        {"maps/Aden.unr", true},
        {"MAPS/Aden.UNR", true},
        {"system/Engine.u", true},
        {"systextures/crest.utx", true},
        {"l2text/a-b_c (1).htm", true},
        {"textures/Giran  .utx", true},
        {"system/com.u", true},
        {"system/comx.u", true},
        {"system/com10.u", true},
        {"music/a.b.ogg", true},
        {"animations/x.ukx", true},
        {"sounds/x.uax", true},
        {"staticmeshes/x.usx", true},
        {"voice/x.ogg", true},
        {"l2text/x.dat", true},
        {"system/x.int", true},
        {"system/x.gly", true},
        {"system/x.ttf", true},
        {"maps", false},
        {"maps/", false},
        {"/maps/Aden.unr", false},
        {"other/Aden.unr", false},
        {"maps/sub/Aden.unr", false},
        {"system/GameGuard/npgg.des", false},
        {"system/GameGuard/x.u", false},
        {"system/L2.exe", false},
        {"system/Core.dll", false},
        {"maps/Aden", false},
        {"maps/.unr", false},
        {"maps/ .unr", false},
        {"maps/Aden..unr", false},
        {"maps/.Aden.unr", false},
        {"maps/ Aden.unr", false},
        {"maps/Aden.unr ", false},
        {"maps/Aden\t.unr", false},
        {"maps/Ad\xC3\xA9n.unr", false},
        {"maps/Ad:en.unr", false},
        {"maps/Ad\\en.unr", false},
        {"system/con.u", false},
        {"system/CON.u", false},
        {"system/con .u", false},
        {"system/aux.u", false},
        {"system/prn.int", false},
        {"system/nul.dat", false},
        {"system/com1.u", false},
        {"system/LPT9.u", false},
        {"system/my backup.u", false},
        {"system/BackUp1.u", false},
        {"system/x.bak.u", false},
        {"system/before_patch.u", false},
        {"system/GameGuard.u", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(game_path_allowed(c.path), c.allowed);
    }
    // The limit of 180 characters counts the file name with its extension but without the folder:
    // 176 letters plus ".unr" pass, 177 plus ".unr" do not.
    const std::string prefix = "maps/";
    const std::string ext = ".unr";
    EXPECT_TRUE(game_path_allowed(prefix + std::string(180 - ext.size(), 'a') + ext));
    EXPECT_FALSE(game_path_allowed(prefix + std::string(181 - ext.size(), 'a') + ext));
}

TEST_F(CatalogTest, LayerRules)
{
    // Taking the first member keeps the table in step with the build's list. The set must not be
    // empty, or begin() could not be dereferenced.
    const std::string member = *initial_dll_set().begin();
    std::string other_case = member;
    // Flips the case of each letter, so "system/Core.dll" would become "SYSTEM/cORE.DLL": the same
    // file for Windows, but no member of the set, which is compared exactly.
    for (char& c : other_case)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    const struct {
        const char* name;
        Entry entry;
        // The size range of 1,024 to 33,554,432 bytes belongs to components; a base or patch entry
        // may even be empty. A component path is tied to its layer as well: the same path is
        // refused under patch and initial.
        bool valid;
    } cases[] = {
        {"component of 1,024 bytes", {member, 1024, digest_a, "component"}, true},
        {"component of 32 MiB", {member, 33554432, digest_a, "component"}, true},
        {"component of 1,023 bytes", {member, 1023, digest_a, "component"}, false},
        {"component of 32 MiB + 1", {member, 33554433, digest_a, "component"}, false},
        {"component path in other case", {other_case, 2048, digest_a, "component"}, false},
        {"component outside the set", {"system/Other.dll", 2048, digest_a, "component"}, false},
        {"base", {"maps/Aden.unr", 0, digest_a, "base"}, true},
        {"patch", {"maps/Aden.unr", 0, digest_a, "patch"}, true},
        {"patch with a component path", {member, 2048, digest_a, "patch"}, false},
        {"initial", {member, 2048, digest_a, "initial"}, false},
        {"mod", {"maps/Aden.unr", 2048, digest_a, "mod"}, false},
        {"empty layer", {"maps/Aden.unr", 2048, digest_a, ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_layer_valid(c.entry), c.valid);
    }
    // A component entry passes the catalog rules of the second format.
    auto catalog = verify(test::catalog_text(header(), {{"maps/Aden.unr", 1, digest_a, "base"}, {member, 4096, digest_b, "component"}}));
    ASSERT_TRUE(catalog) << catalog.error().detail;
    // The base entry is left out, and a component is reduced to its path and digest.
    EXPECT_EQ(component_entries(catalog->files), (std::vector<std::pair<std::string, std::string>>{{member, digest_b}}));
}

// The second format may add component entries at any position, but what remains after dropping
// them must equal the first format's files in content and order, and the headers must be equal
// too.
TEST_F(CatalogTest, SecondFormatMatchesTheFirst)
{
    const std::string member = *initial_dll_set().begin();
    const Entry component{member, 4096, digest_b, "component"};
    const std::vector<Entry> first_files = {{"maps/Aden.unr", 10, digest_a, "base"}, {"maps/Dion.unr", 11, digest_a, "base"},
        {"textures/Giran.utx", 12, digest_b, "patch"}};
    // Works on a copy, and position counts in the list as it then is. For "components everywhere"
    // the inserts at 3, 1 and 0 turn A D G into C A C D G C, with C as the component. The repeated
    // path is no obstacle here, since this comparison does not look for duplicates.
    auto with = [&](std::vector<Entry> list, std::size_t position) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), component);
        return list;
    };
    auto changed = [&](auto change) {
        auto list = first_files;
        change(list);
        return list;
    };
    const struct {
        const char* name;
        std::vector<Entry> second;
        bool same;
    } cases[] = {
        {"identical", first_files, true},
        {"component first", with(first_files, 0), true},
        {"component inside", with(first_files, 2), true},
        {"component last", with(first_files, 3), true},
        {"components everywhere", with(with(with(first_files, 3), 1), 0), true},
        {"one digest digit differs", changed([](auto& l) { l[1].sha256.back() = 'b'; }), false},
        {"size differs", changed([](auto& l) { l[1].size = 12; }), false},
        {"path differs in case", changed([](auto& l) { l[1].path = "maps/dion.unr"; }), false},
        {"layer differs", changed([](auto& l) { l[1].layer = "patch"; }), false},
        {"entry dropped", changed([](auto& l) { l.pop_back(); }), false},
        {"entries reordered", changed([](auto& l) { std::swap(l[0], l[1]); }), false},
        {"entry added", changed([](auto& l) { l.push_back({"maps/Oren.unr", 1, digest_a, "base"}); }), false},
        {"empty", {}, false},
    };
    // Filled by position, so the values must follow the order of the fields in Catalog.
    Catalog first{"kestrova-drulk-c4", 1, "stable", 5, created, expires, first_files};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_files_ignoring_components(first_files, c.second), c.same);
        Catalog second = first;
        second.files = c.second;
        // Both headers are equal in this loop, so the file comparison alone decides and both
        // functions must agree.
        auto checked = check_catalog_v2(first, second);
        EXPECT_EQ(checked.ok(), c.same);
        if (checked) {
            // The result keeps the second catalog's list with its components, not the reduced list
            // used for comparing.
            EXPECT_EQ(checked->files, c.second);
        } else {
            EXPECT_EQ(checked.key(), keys::manifest);
        }
    }

    const struct {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(Catalog&);
    } header_cases[] = {
        {"sequence", [](Catalog& c) { c.sequence = 6; }},
        {"created", [](Catalog& c) { c.created -= 1; }},
        {"expires", [](Catalog& c) { c.expires += 1; }},
        {"channel", [](Catalog& c) { c.channel = "beta"; }},
        {"product", [](Catalog& c) { c.product = "x"; }},
        {"schema", [](Catalog& c) { c.schema = 2; }},
    };
    // The files stay equal here, so the one changed header field causes the refusal, even where
    // the new value would be harmless in itself, such as created one second earlier.
    for (const auto& c : header_cases) {
        SCOPED_TRACE(c.name);
        Catalog second = first;
        c.change(second);
        EXPECT_EQ(check_catalog_v2(first, second).key(), keys::manifest);
    }

    // Compared with itself, so nothing differs; it is refused because the first-format catalog may
    // not contain a component.
    Catalog first_with_component = first;
    first_with_component.files = with(first_files, 1);
    EXPECT_EQ(check_catalog_v2(first_with_component, first_with_component).key(), keys::manifest);
}

// A release normally lives in a folder named by its digest. The digest stored in the build as
// base_release_digest is the exception and gives an empty path, so that release's files lie
// directly below the base address.
TEST_F(CatalogTest, ReleaseFolder)
{
    const std::string digest(64, 'c');
    EXPECT_EQ(release_path(digest), "releases/" + digest + "/");
    EXPECT_EQ(release_path(build_data().base_release_digest), "");
}

} // namespace
} // namespace kd::updater
