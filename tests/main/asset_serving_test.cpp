/*
 * Serves fixture files through serve_asset and compares bytes, content type and policy with the
 * originals on disk, then checks the layers beneath: the table's layout, content_type_of and
 * with_script_sources. Tests that only read share one context, built on first use. Tests that need
 * a different table copy the embedded one, change the copy and build a context of their own. A
 * table refers to its entries and blob without owning them, so the local vectors behind a changed
 * table must live as long as its context.
 */
#include "main/app_context.h"

#include "common/base64.h"
#include "common/sha256.h"
#include "common/text_keys.h"
#include "main/asset_store.h"
#include "main/content_policy.h"
#include "main/content_type.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

// The fixture front end of tests/main/fixture-dist, compressed by the same generator as the program's.
namespace kd::app {
namespace {

using namespace std::string_view_literals;
using namespace std::string_literals;

const std::filesystem::path fixture_dist = KD_FIXTURE_DIST;

BuildData test_build_data()
{
    BuildData data;
    data.site_base = "https://site.example.test";
    data.launcher_package_key = "a key";
    return data;
}

// Fixes the build data, so that tests differ only in the table they pass in.
AppContext context_of(const AssetTable& table)
{
    auto context = build_app_context(table, test_build_data());
    EXPECT_TRUE(context.ok());
    return *context;
}

// The static is built on the first call and handed out as const, so no test can change it for
// another.
const AppContext& fixture_context()
{
    static const AppContext context = context_of(embedded_asset_table());
    return context;
}

// Dropping the leading "/" matters: joining a path that starts with "/" would replace fixture_dist
// instead of extending it. The key must not be empty, since substr(1) would then throw.
std::string fixture_file(std::string_view key)
{
    return test::read_file(fixture_dist / key.substr(1));
}

// Encodes the 32 raw digest bytes, not their hex text, and adds the quotes that a content security
// policy expects around a hash source.
std::string expected_bundle_digest()
{
    Sha256 hash;
    hash.update(fixture_file("/assets/app.js"));
    const auto digest = hash.finish();
    return "'sha256-" + base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

constexpr auto html = "text/html; charset=utf-8"sv;

struct ServeCase {
    std::string_view request;
    std::string_view answered; // the file whose bytes come back
    std::string_view type;
};

TEST(ServeAsset, AnswersEachPathWithItsFileOrThePage)
{
    // Traced: "/guide/" loses its last "/", "/guide" is no key, "/guide.html" is. "/notes.txt%2F"
    // becomes "/notes.txt/" only after the trailing "/" has been dealt with, so it matches nothing
    // and gets the page. A malformed escape such as "%zz" does not fail the request; it ends in
    // the fallback too. "/NOTES.TXT" shows that keys are case-sensitive.
    const ServeCase cases[] = {
        {"/", "/index.html", html},
        {"", "/index.html", html},
        {"/index.html", "/index.html", html},
        {"/index.html/", "/index.html", html},
        {"index.html", "/index.html", html},
        {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/app.css", "/assets/app.css", "text/css; charset=utf-8"},
        {"notes.txt", "/notes.txt", "text/plain; charset=utf-8"},
        // Fallbacks: as a page, as a folder's page, else the page itself.
        {"/guide", "/guide.html", html},
        {"/guide/", "/guide.html", html},
        {"/docs", "/docs/index.html", html},
        {"/docs/", "/docs/index.html", html},
        {"/docs/index", "/docs/index.html", html},
        {"/FDarkElf.glb", "/index.html", html},
        {"/assets/missing.js", "/index.html", html},
        {"/NOTES.TXT", "/index.html", html},
        {"/notes.txt//", "/index.html", html}, // only one trailing "/" goes
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", html},
        // Percent-decoding, after the trailing "/" is dropped.
        {"/with%20space.txt", "/with space.txt", "text/plain; charset=utf-8"},
        {"/with space.txt", "/with space.txt", "text/plain; charset=utf-8"},
        {"/%61ssets/app%2Ejs", "/assets/app.js", "text/javascript; charset=utf-8"},
        {"/gu%69de", "/guide.html", html},
        {"/notes.txt%2F", "/index.html", html},
        {"/notes%zz.txt", "/index.html", html},
        // Content types: the first bytes, else the extension; SVG by extension.
        {"/logo.png", "/logo.png", "image/png"},
        {"/pic.webp", "/pic.webp", "image/webp"},
        {"/picture.dat", "/picture.dat", "image/png"},
        {"/model.glb", "/model.glb", "model/gltf-binary"},
        {"/crest.svg", "/crest.svg", "image/svg+xml"},
        {"/data.json", "/data.json", "application/json"},
        {"/LICENSE", "/LICENSE", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        const auto response = serve_asset(fixture_context(), c.request);
        ASSERT_TRUE(response.ok()) << response.error().detail;
        const auto expected = fixture_file(c.answered);
        // An empty expectation would also match an empty answer, so each fixture file used here
        // must have content.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(response->bytes, expected);
        EXPECT_EQ(response->content_type, c.type);
        // What counts is the file answered, not the one asked for: "/FDarkElf.glb" falls back to
        // the page and so carries a policy, while a script or picture has none.
        EXPECT_EQ(response->content_security_policy.has_value(), c.answered.ends_with(".html"));
    }
}

TEST(ServeAsset, PagesCarryThePolicyWithTheBundleDigest)
{
    const auto digest = expected_bundle_digest();
    // Base64 turns 32 bytes into 44 characters; "'sha256-" adds 8 and the closing quote 1, which
    // makes 53.
    ASSERT_EQ(digest.size(), 53u);
    ASSERT_EQ(embedded_asset_table().global_digests, std::vector<std::string>{digest});
    const auto& policy = fixture_context().content_security_policy;
    // The configured policy holds no digest yet, so one found in a response was added while
    // serving.
    ASSERT_EQ(policy.find("sha256-"), std::string::npos);

    // One request for each way to reach a page: the root, a page without its extension, a folder,
    // and a missing file.
    for (const auto request : {"/"sv, "/guide"sv, "/docs/"sv, "/missing.glb"sv}) {
        SCOPED_TRACE(std::string(request));
        const auto response = serve_asset(fixture_context(), request);
        ASSERT_TRUE(response.ok());
        ASSERT_TRUE(response->content_security_policy);
        const auto& header = *response->content_security_policy;
        // The search text includes the "; " on both sides, so the digest must be the last source
        // of script-src and the only one after 'self'.
        EXPECT_NE(header.find("; script-src 'self' " + digest + "; "), std::string::npos) << header;
        // Everything else of the configured policy stays as it is.
        auto without = header;
        // Takes out the digest with the space before it, 53 + 1 = 54 characters; what is left must
        // equal the configured policy.
        without.erase(without.find(" " + digest), digest.size() + 1);
        EXPECT_EQ(without, policy);
    }
}

TEST(ServeAsset, AddsTheInlineScriptsOfThePageToItsPolicy)
{
    AssetTable table = embedded_asset_table();
    // Page digests are stored under the file's key, not the request: asking for "/guide" must find
    // the ones of "/guide.html", and "/" must not get them.
    table.page_digests["/guide.html"] = {"'sha256-guide'"};
    const auto context = context_of(table);
    const auto guide = serve_asset(context, "/guide");
    const auto page = serve_asset(context, "/");
    ASSERT_TRUE(guide.ok() && page.ok());
    const auto digest = expected_bundle_digest();
    // The digests shared by all pages come first, then those of the page itself.
    EXPECT_NE(guide->content_security_policy->find("script-src 'self' " + digest + " 'sha256-guide';"), std::string::npos);
    EXPECT_EQ(page->content_security_policy->find("'sha256-guide'"), std::string::npos);
}

TEST(ServeAsset, ATableWithoutThePageAnswersMissingPathsAsNotFound)
{
    AssetTable table = embedded_asset_table();
    std::vector<AssetEntry> entries(table.entries.begin(), table.entries.end());
    // Only the entry goes; the blob stays whole, so the offsets of the other entries remain right.
    std::erase_if(entries, [](const AssetEntry& entry) { return entry.key == "/index.html"; });
    table.entries = entries;
    const auto context = context_of(table);
    // "/index.html" is the last fallback. Without it a path that matches nothing has no answer
    // left and gives an error, while "/guide" still finds its own page.
    EXPECT_EQ(serve_asset(context, "/").key(), keys::assetMissing);
    EXPECT_EQ(serve_asset(context, "/nothing").key(), keys::assetMissing);
    EXPECT_TRUE(serve_asset(context, "/guide").ok());
}

// A damaged stream fails its own request only; the other files are served as before.
TEST(ServeAsset, ADamagedStreamFailsOnlyItsOwnRequest)
{
    const auto& original = embedded_asset_table();
    const auto* css = find_asset(original, "/assets/app.css");
    ASSERT_NE(css, nullptr);
    using Damage = std::function<void(std::vector<unsigned char>&, AssetEntry&)>;
    // Each case changes the copied blob or the stylesheet's entry. Changing size by one leaves the
    // stream intact, so only comparing the decoded length with the recorded one reveals it. The
    // last case sets the offset to 2^64 - 2: adding a stored size of 2 or more wraps round to a
    // small number, so a bounds check on the plain sum would let it through.
    const std::pair<const char*, Damage> damages[] = {
        {"bytes overwritten",
         [](auto& blob, AssetEntry& entry) {
             // Keeps the stream's first byte and overwrites the rest, stopping at its end so that
             // the neighbours stay whole. With offset 40 and stored size 100, bytes 41 to 139
             // change.
             std::fill_n(blob.begin() + static_cast<std::ptrdiff_t>(entry.offset) + 1, entry.stored_size - 1, 0xA5);
         }},
        {"stream cut short", [](auto&, AssetEntry& entry) { entry.stored_size -= 2; }},
        {"longer than recorded", [](auto&, AssetEntry& entry) { entry.size -= 1; }},
        {"shorter than recorded", [](auto&, AssetEntry& entry) { entry.size += 1; }},
        {"outside the blob", [](auto& blob, AssetEntry& entry) { entry.offset = blob.size() - 1; }},
        {"offset overflows", [](auto&, AssetEntry& entry) { entry.offset = ~std::uint64_t{0} - 1; }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        // Fresh copies for each case keep one damage from carrying over into the next and leave
        // the embedded table as it was.
        std::vector<unsigned char> blob(original.blob.begin(), original.blob.end());
        std::vector<AssetEntry> entries(original.entries.begin(), original.entries.end());
        // The entry is looked up again in the copy, because css points into the original table,
        // which must not change.
        auto damaged = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.key == "/assets/app.css"; });
        damage(blob, *damaged);
        AssetTable table = original;
        table.entries = entries;
        table.blob = blob;
        // Building the context succeeds even with a damaged entry; the damage shows only when that
        // file is asked for.
        const auto context = context_of(table);

        EXPECT_EQ(serve_asset(context, "/assets/app.css").key(), keys::assetCorrupt);
        for (const auto request : {"/"sv, "/assets/app.js"sv, "/logo.png"sv, "/crest.svg"sv}) {
            const auto response = serve_asset(context, request);
            ASSERT_TRUE(response.ok()) << request;
            EXPECT_FALSE(response->bytes.empty());
        }
    }
}

TEST(AssetTable, HoldsEveryFixtureFileSortedAndWhole)
{
    const auto& table = embedded_asset_table();
    std::vector<std::string> files;
    // Walks the subfolders too and writes each path as a table key: "/" plus the relative path,
    // with forward slashes on every platform.
    for (const auto& item : std::filesystem::recursive_directory_iterator(fixture_dist))
        if (item.is_regular_file()) files.push_back("/" + item.path().lexically_relative(fixture_dist).generic_string());
    std::sort(files.begin(), files.end());

    std::vector<std::string> keys;
    std::uint64_t next = 0;
    for (const auto& entry : table.entries) {
        SCOPED_TRACE(std::string(entry.key));
        keys.emplace_back(entry.key);
        // Streams lie back to back from offset 0, without gaps or overlaps: stored sizes of 10 and
        // 20 give offsets 0 and 10, and the sum of 30 must then equal the size of the blob.
        EXPECT_EQ(entry.offset, next);
        next += entry.stored_size;
        const auto bytes = decode_asset(table, entry);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(*bytes, fixture_file(entry.key));
        // The recorded hash is that of the decoded bytes, not of the compressed stream.
        EXPECT_EQ(sha256_hex(*bytes), entry.sha256);
        // Compares addresses: the lookup must return the table's own element, which also fails if
        // two entries share a key.
        EXPECT_EQ(find_asset(table, entry.key), &entry);
    }
    EXPECT_EQ(keys, files);
    // Looks for a neighbour pair whose first key is greater than or equal to the second. Finding
    // none proves strictly ascending order, hence no duplicates.
    EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end());
    EXPECT_EQ(next, table.blob.size());
    // Each page has an entry even when its list of digests is empty.
    std::map<std::string, std::vector<std::string>, std::less<>> pages{
        {"/docs/index.html", {}}, {"/guide.html", {}}, {"/index.html", {}}};
    EXPECT_EQ(table.page_digests, pages);

    // Near misses: a folder, a key cut short and one with a trailing space must not match, since
    // the lookup wants the whole key.
    for (const auto key : {""sv, "/"sv, "/assets"sv, "/index.htm"sv, "/index.html "sv, "/zzz"sv, "/A"sv})
        EXPECT_EQ(find_asset(table, key), nullptr) << key;
}

TEST(AssetTable, KeepsPicturesThatDoNotCompressInUncompressedBlocks)
{
    // A stream of uncompressed meta-blocks holds the file's bytes as they are, after a few header bytes.
    const auto& table = embedded_asset_table();
    for (const auto key : {"/logo.png"sv, "/pic.webp"sv}) {
        const auto* entry = find_asset(table, key);
        ASSERT_NE(entry, nullptr);
        const std::string_view stream(reinterpret_cast<const char*>(table.blob.data() + entry->offset), entry->stored_size);
        EXPECT_NE(stream.find(fixture_file(key)), std::string_view::npos) << key;
        // The framing may add at most 8 bytes, so a picture of 1000 bytes takes no more than 1008
        // in the blob.
        EXPECT_LE(entry->stored_size, entry->size + 8) << key;
    }
}

TEST(ContentType, FirstBytesThenExtension)
{
    // The s suffix keeps the zero bytes; converted from a plain literal, the string would end at
    // the first one.
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
    struct Case {
        std::string_view path;
        std::string bytes;
        std::string_view type;
    };
    // Signatures outrank the extension, so PNG bytes in "/a.txt" are a PNG; ".svg" is the
    // exception and wins over them. "RIFF" alone proves nothing: "WEBP" must follow at byte 8, so
    // the WAVE data stays unknown and the cut "RIFF" is typed by its extension. Extensions ignore
    // case. A dot in a folder name, at the start of the file name or at its end gives no
    // extension.
    const Case cases[] = {
        {"/a.txt", png, "image/png"},
        {"/a", png, "image/png"},
        {"/a.svg", png, "image/svg+xml"},
        {"/a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"/a", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"/a", "RIFF\x10\0\0\0WAVEfmt "s, "application/octet-stream"},
        {"/a.webp", "RIFF", "image/webp"},
        {"/a", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"/a", "GIF89a..", "image/gif"},
        {"/a", "\0\1\0\0\0\x10"s, "font/ttf"},
        {"/a", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
        {"/a", "OTTO", "font/otf"},
        {"/a", "wOF2", "font/woff2"},
        {"/a", "wOFF", "font/woff"},
        {"/a", "glTF\2\0\0\0"s, "model/gltf-binary"},
        {"/a", "\0asm\1\0\0\0"s, "application/wasm"},
        {"/a.CSS", "", "text/css; charset=utf-8"},
        {"/a.mjs", "export {}", "text/javascript; charset=utf-8"},
        {"/a.htm", "<p>", "text/html; charset=utf-8"},
        {"/x.woff2", "", "font/woff2"},
        {"/a.ttf", "not a font", "font/ttf"},
        {"/a.json", "true", "application/json"},
        {"/a.unknown", "text", "application/octet-stream"},
        {"/a.b/c", "text", "application/octet-stream"},
        {"/.txt", "text", "application/octet-stream"},
        {"/a.", "text", "application/octet-stream"},
        {"", "", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_of(c.path, c.bytes), c.type) << c.path << " " << c.bytes;
}

TEST(ContentPolicy, AddsScriptSourcesToScriptSrcOnly)
{
    const std::vector<std::string> two{"'sha256-a'", "'sha256-b'"};
    struct Case {
        std::string_view policy;
        std::string_view expected;
    };
    // "script-src-elem" starts with the same letters but is a different directive and stays
    // untouched. Where script-src is missing it is appended with 'self' first; for an empty policy
    // it stands alone, without a leading "; ".
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; img-src 'self'",
         "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src 'self'"},
        {"script-src 'self'", "script-src 'self' 'sha256-a' 'sha256-b'"},
        {"script-src-elem 'self'; script-src 'self'", "script-src-elem 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
        {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
        {"", "script-src 'self' 'sha256-a' 'sha256-b'"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_script_sources(c.policy, two), c.expected) << c.policy;
    // With no sources to add, the text comes back unchanged.
    EXPECT_EQ(with_script_sources("script-src 'self'", {}), "script-src 'self'");
}

} // namespace
} // namespace kd::app
