/*
 * Tests the rules a mod must meet before it is accepted: the form of its id, the files it may
 * replace and the signed envelope that carries it. The envelope tests sign a payload with a key
 * whose public half the fixture has put into the build data, then hand the result to
 * verify_mod_envelope. The error key tells which stage refused: keys::badMod for a wrong envelope
 * shape, keys::signature for a signature that does not verify, and keys::badMod again for a signed
 * payload outside the strict form.
 */
#include "mods/mod_package.h"

#include "common/text_keys.h"
#include "support/mod_signing.h"

#include <gtest/gtest.h>

namespace kd::mods {
namespace {

using json::Value;

// Changes the first match only, so replacing "{" adds a key to the outer object. A missing match
// is recorded as a failure, since the unchanged payload would otherwise be tested under the wrong
// name. ASSERT macros cannot be used in a function that returns a value.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(ModId, Rule)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // The edges are 48 and 49 characters, and a hyphen may stand last but not first. The last row
    // is one accented letter, two bytes in UTF-8.
    const Case cases[] = {
        {"a", true}, {"0", true}, {"hd-textures-2", true}, {"a-", true}, {std::string(48, 'x'), true},
        {std::string(49, 'x'), false}, {"", false}, {"-a", false}, {"A", false}, {"a_b", false}, {"a.b", false},
        {"a b", false}, {"\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mod_id_valid(c.id), c.valid);
    }
}

TEST(ModFileRule, AdmitsOnlyReplaceableGameFiles)
{
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        game::Entry entry;
        bool allowed;
    };
    // Folder and extension both count: system/a.dat passes but system/a.u does not, and
    // other/a.utx fails for its folder. Capitals make no difference in a path, neither to admit a
    // texture nor to get the crest through. 536870912 is 512 * 1024 * 1024, the largest size
    // admitted.
    const Case cases[] = {
        {"texture", {"textures/x.utx", 3, digest, "mod"}, true},
        {"music", {"music/a.ogg", 3, digest, "mod"}, true},
        {"sounds", {"sounds/a.uax", 3, digest, "mod"}, true},
        {"static meshes", {"staticmeshes/a.usx", 3, digest, "mod"}, true},
        {"animations", {"animations/a.ukx", 3, digest, "mod"}, true},
        {"glyphs", {"system/a.gly", 3, digest, "mod"}, true},
        {"font", {"system/a.ttf", 3, digest, "mod"}, true},
        {"data", {"system/a.dat", 3, digest, "mod"}, true},
        {"page", {"system/a.htm", 3, digest, "mod"}, true},
        {"capitals in the path", {"TEXTURES/X.UTX", 3, digest, "mod"}, true},
        {"script package", {"system/a.u", 3, digest, "mod"}, false},
        {"localisation", {"system/a.int", 3, digest, "mod"}, false},
        {"map", {"maps/a.unr", 3, digest, "mod"}, false},
        {"the crest", {"systextures/crest.utx", 3, digest, "mod"}, false},
        {"the crest in capitals", {"SysTextures/Crest.UTX", 3, digest, "mod"}, false},
        {"sub-folder", {"textures/sub/a.utx", 3, digest, "mod"}, false},
        {"outside the top folders", {"other/a.utx", 3, digest, "mod"}, false},
        {"catalog layer", {"textures/x.utx", 3, digest, "base"}, false},
        {"empty file", {"textures/x.utx", 0, digest, "mod"}, false},
        {"512 MiB", {"textures/x.utx", 536870912, digest, "mod"}, true},
        {"over 512 MiB", {"textures/x.utx", 536870913, digest, "mod"}, false},
        // A digest in capitals could never match the lowercase digest of a download.
        {"digest in capitals", {"textures/x.utx", 3, std::string(64, 'A'), "mod"}, false},
        {"short digest", {"textures/x.utx", 3, std::string(63, 'a'), "mod"}, false},
        {"digest not hexadecimal", {"textures/x.utx", 3, std::string(64, 'g'), "mod"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mod_file_allowed(c.entry), c.allowed);
    }
}

class EnvelopeTest : public testing::Test {
protected:
    EnvelopeTest() : scoped(trusting(key)) { }
    static BuildData trusting(const test::SigningKey& key)
    {
        BuildData data = build_data();
        data.catalog_public_key = key.public_key();
        return data;
    }

    // Several tests edit the text made from these values, such as "version":3, "minRelease":2 and
    // the two id lists, so a change here must be carried into those replacements. Each call makes
    // a new object that the caller may alter.
    ModPackage package() const
    {
        auto p = test::mod_package("alpha", 3, {test::mod_file("textures/a.utx", "a"), test::mod_file("music/b.ogg", "bb")});
        p.min_release = 2;
        p.max_release = 9;
        p.required = {"beta"};
        p.conflicts = {"gamma", "delta"};
        return p;
    }

    // key must stay declared before scoped: members are initialised in declaration order, and
    // trusting(key) reads the public key while scoped is being built.
    test::SigningKey key{1};
    test::ScopedBuildData scoped;
};

TEST_F(EnvelopeTest, ReadsAVerifiedPackage)
{
    auto envelope = test::mod_envelope(key, package());
    envelope["requires"] = Value::array({"extra"}); // keys beside the two are left alone
    auto read = verify_mod_envelope(envelope);
    ASSERT_TRUE(read.ok()) << read.error().key << " " << read.error().detail;
    const auto expected = package();
    EXPECT_EQ(read->id, "alpha");
    EXPECT_EQ(read->version, 3u);
    EXPECT_EQ(read->title, expected.title);
    EXPECT_EQ(read->description, expected.description);
    EXPECT_EQ(read->min_release, 2u);
    EXPECT_EQ(read->max_release, 9u);
    EXPECT_EQ(read->required, expected.required);
    EXPECT_EQ(read->conflicts, expected.conflicts);
    EXPECT_EQ(read->files, expected.files);
    // The sum of the file sizes: "a" is 1 byte and "bb" is 2.
    EXPECT_EQ(mod_bytes(*read), 3u);

    auto upper = test::mod_envelope(key, package());
    std::string signature = upper["signature"];
    // toupper accepts only EOF or values of unsigned char, hence the inner cast. Digits stay as
    // they are.
    for (char& c : signature)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signature"] = signature;
    EXPECT_TRUE(verify_mod_envelope(upper).ok()) << "hexadecimal digits of either case";
}

TEST_F(EnvelopeTest, SignatureCoversTheDecodedPayloadText)
{
    // The site may escape the payload string as it likes (here every non-ASCII character as \u, with a
    // surrogate pair); the signature is over the UTF-8 bytes of the string it denotes.
    auto p = package();
    p.title = "\xD0\x9D\xD0\xB5\xD0\xB1\xD0\xBE \xE2\x98\x80 \xF0\x9F\x98\x80 \"quoted\"";
    const std::string payload = test::mod_payload(p);
    // The last argument makes dump write ASCII only, so the character above U+FFFF becomes the
    // surrogate pair checked below. The result keeps its surrounding quotes and can go into the
    // envelope text as it is.
    const std::string escaped = Value(payload).dump(-1, ' ', true);
    ASSERT_NE(escaped.find("\\ud83d\\ude00"), std::string::npos);
    // Builds the envelope text by hand, because dumping a Value with default settings would not
    // keep these escapes. The payload is the same in both calls; only the bytes under the
    // signature differ.
    auto envelope_text = [&](std::string_view signed_bytes) {
        return R"({"payload":)" + escaped + R"(,"signature":)" + test::mod_envelope(key, signed_bytes)["signature"].dump()
            + "}";
    };

    auto envelope = json::parse_strict(envelope_text(payload), keys::badMod);
    ASSERT_TRUE(envelope.ok());
    auto read = verify_mod_envelope(*envelope);
    ASSERT_TRUE(read.ok()) << read.error().key << " " << read.error().detail;
    EXPECT_EQ(read->title, p.title);

    // Drops the outer quotes and leaves the characters as sent, backslashes included. Parsing
    // turns them back into the payload text, so this signature covers other bytes than the ones
    // verified.
    const std::string token = escaped.substr(1, escaped.size() - 2);
    auto over_token = json::parse_strict(envelope_text(token), keys::badMod);
    ASSERT_TRUE(over_token.ok());
    EXPECT_EQ(verify_mod_envelope(*over_token).key(), keys::signature) << "not the escaped text as sent";
}

TEST_F(EnvelopeTest, RefusesBrokenEnvelopes)
{
    const std::string payload = test::mod_payload(package());
    const Value good = test::mod_envelope(key, payload);
    const std::string signature = good["signature"];
    test::SigningKey other{2};
    struct Case {
        const char* name;
        Value envelope;
        TextKey key;
    };
    // A 64-byte signature is 128 hexadecimal digits: dropping one leaves an odd 127, dropping two
    // leaves 63 bytes, and "zz" in place of the first two keeps the length right. The last row's
    // payload is not JSON, yet the answer is keys::signature, so the signature is checked before
    // the payload is parsed.
    const Case cases[] = {
        {"not an object", Value::array({payload, signature}), keys::badMod},
        {"no payload", Value{{"signature", signature}}, keys::badMod},
        {"no signature", Value{{"payload", payload}}, keys::badMod},
        {"payload not a text", Value{{"payload", 1}, {"signature", signature}}, keys::badMod},
        {"signature not a text", Value{{"payload", payload}, {"signature", Value::array()}}, keys::badMod},
        {"odd signature length", Value{{"payload", payload}, {"signature", signature.substr(1)}}, keys::signature},
        {"signature not hexadecimal", Value{{"payload", payload}, {"signature", "zz" + signature.substr(2)}}, keys::signature},
        {"63-byte signature", Value{{"payload", payload}, {"signature", signature.substr(2)}}, keys::signature},
        {"65-byte signature", Value{{"payload", payload}, {"signature", signature + "00"}}, keys::signature},
        {"another key", test::mod_envelope(other, payload), keys::signature},
        {"payload changed after signing", Value{{"payload", payload + " "}, {"signature", signature}}, keys::signature},
        {"bad payload under a bad signature", Value{{"payload", "x"}, {"signature", signature}}, keys::signature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_mod_envelope(c.envelope).key(), c.key);
    }
}

TEST_F(EnvelopeTest, RefusesPayloadsOutsideTheStrictForm)
{
    const std::string payload = test::mod_payload(package());
    // Changes the package before it is turned into text. Forms that need other JSON text, such as
    // 3.0 or a repeated key, are made with replaced instead.
    auto with = [&](auto change) {
        auto p = package();
        change(p);
        return test::mod_payload(p);
    };
    std::vector<game::Entry> many;
    for (int i = 0; i < 1025; ++i)
        many.push_back(test::mod_file("textures/f" + std::to_string(i) + ".utx", "x"));
    // Sizes are only declared, so no such data is made. Four files of 512 MiB come to exactly 2
    // GiB, which passes; the fifth breaks the total while each file by itself is still allowed.
    std::vector<game::Entry> huge(5, game::Entry{"", max_mod_file_bytes, std::string(64, 'a'), "mod"});
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i].path = "textures/h" + std::to_string(i) + ".utx";

    struct Case {
        const char* name;
        std::string payload;
        bool valid;
    };
    // 4294967296 is 2^32, one above the largest 32-bit value. The conflicts row removes the comma
    // too, so the rest is still valid JSON and the missing key is what gets refused. A repeated
    // key is refused even when both values agree.
    const Case cases[] = {
        {"as made", payload, true},
        {"white space after the object", payload + " \n", true},
        {"text after the object", payload + " x", false},
        {"an eleventh key", replaced(payload, "{", R"({"extra":1,)"), false},
        {"conflicts missing", replaced(payload, R"("conflicts":["gamma","delta"],)", ""), false},
        {"a repeated key", replaced(payload, R"("version":3)", R"("version":3,"version":3)"), false},
        {"version as 3.0", replaced(payload, R"("version":3)", R"("version":3.0)"), false},
        {"negative version", replaced(payload, R"("version":3)", R"("version":-3)"), false},
        {"version beyond 32 bits", replaced(payload, R"("version":3)", R"("version":4294967296)"), false},
        {"version 0", with([](ModPackage& p) { p.version = 0; }), false},
        {"minRelease as text", replaced(payload, R"("minRelease":2)", R"("minRelease":"2")"), false},
        {"a requirement that is no text", replaced(payload, R"("requires":["beta"])", R"("requires":[1])"), false},
        {"another product", with([](ModPackage& p) { p.product = "kestrova-c4-mod-v2"; }), false},
        {"id breaking the rule", with([](ModPackage& p) { p.id = "Alpha"; }), false},
        {"no files", with([](ModPackage& p) { p.files.clear(); }), false},
        {"1025 files", with([&](ModPackage& p) { p.files = many; }), false},
        {"1024 files", with([&](ModPackage& p) { p.files.assign(many.begin(), many.begin() + 1024); }), true},
        {"2 GiB in all", with([&](ModPackage& p) { p.files.assign(huge.begin(), huge.begin() + 4); }), true},
        {"over 2 GiB in all", with([&](ModPackage& p) { p.files = huge; }), false},
        {"a file the rule refuses", with([](ModPackage& p) { p.files[0].layer = "base"; }), false},
        {"a file with an extra key", replaced(payload, R"("layer":"mod")", R"("layer":"mod","x":1)"), false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each payload is properly signed with the trusted key, so a refusal comes from its form.
        auto read = verify_mod_envelope(test::mod_envelope(key, c.payload));
        if (c.valid)
            EXPECT_TRUE(read.ok()) << read.error().detail;
        else
            EXPECT_EQ(read.key(), keys::badMod);
    }
}

} // namespace
} // namespace kd::mods
