#include "common/strict_json.h"
#include "common/text_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

using namespace std::string_literals;

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(StrictJson, ParsesOnlyUnambiguousText)
{
    static const ParseCase cases[] = {
        {"object", R"({"a":1,"b":[true,null,"x"]})", true},
        {"white space around", " \t\r\n{\"a\":1} \n\t\r ", true},
        {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
        {"escaped text", R"(["\u00e9\ud83d\ude00\n"])", true},
        {"raw UTF-8", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]", true},
        {"repeated key", R"({"a":1,"a":1})", false},
        {"repeated key after unescaping", R"({"a":1,"\u0061":2})", false},
        {"repeated key in nested object", R"({"o":{"b":1,"c":2,"b":3}})", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"text after the value", "{} x", false},
        {"second value", "{}{}", false},
        {"NUL after the value", "{}\0"s, false},
        {"NUL then text", "[1]\0garbage"s, false},
        {"comment", "{} // note", false},
        {"block comment", "/* c */ {}", false},
        {"ill-formed UTF-8 in a string", "[\"\xC3\"]", false},
        {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
        {"lone surrogate escape", R"(["\ud800"])", false},
        {"control character in a string", "[\"a\x01\"]", false},
        {"empty text", "", false},
        {"only white space", "  ", false},
        {"trailing comma", "[1,]", false},
        {"single quotes", "['a']", false},
        {"leading zero", "[01]", false},
        {"not a number", "[NaN]", false},
        {"number too large for a double", "[1e400]", false},
        {"unclosed object", R"({"a":1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = json::parse_strict(c.text, keys::manifest);
        EXPECT_EQ(value.ok(), c.ok) << (value ? "" : value.error().detail);
        if (!value) {
            EXPECT_EQ(value.key(), keys::manifest);
        }
    }
}

TEST(StrictJson, WhereTheCallerLetsTheLastRepeatedKeyStandOnlyThatRuleChanges)
{
    auto last = [](std::string_view text) {
        return json::parse_strict(text, keys::format, json::default_max_depth, json::RepeatedKeys::last_stands);
    };
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":{"x":[1,2]},"b":0,"a":"t"})", R"({"a":"t","b":0})"},
        {R"({"a":1,"a":{"b":[1],"b":{"c":1,"c":2}}})", R"({"a":{"b":{"c":2}}})"},
        {R"([{"a":1,"\u0061":2},{"a":3}])", R"([{"a":2},{"a":3}])"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto value = last(text);
        ASSERT_TRUE(value) << value.error().detail;
        EXPECT_EQ(value->dump(), expected);
    }
    for (std::string_view bad : {"\xEF\xBB\xBF{}", "{} x", R"({"a":1,)", "[1,]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(last(bad).key(), keys::format);
    }
}

TEST(StrictJson, LimitsNesting)
{
    static const struct {
        const char* name;
        const char* text;
        bool ok;
    } cases[] = {
        {"scalar", "1", true},
        {"three deep", "[{\"a\":[]}]", true},
        {"four deep", "[{\"a\":[[]]}]", false},
        {"four deep in a later element", "[1,[2,[3,[4]]]]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::parse_strict(c.text, keys::manifest, 3).ok(), c.ok);
    }
    EXPECT_FALSE(json::parse_strict(std::string(100000, '['), keys::manifest));
}

TEST(StrictJson, FailsWithTheCallersKey)
{
    auto value = json::parse_strict("{", keys::badMod);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.key(), keys::badMod);
    EXPECT_FALSE(value.error().detail.empty());
}

TEST(StrictJson, IntegersOnlyFromIntegerTokensInRange)
{
    static const struct {
        const char* text;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
    } cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, std::nullopt},
        {"18446744073709551615", 18446744073709551615u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e0", std::nullopt, std::nullopt},
        {"1E2", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"\"1\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = json::parse_strict(c.text, keys::manifest);
        ASSERT_TRUE(value);
        EXPECT_EQ(json::as_u64(*value), c.u64);
        EXPECT_EQ(json::as_u32(*value), c.u32);
    }
}

struct Item {
    std::string name;
    std::uint64_t size = 0;
};

Result<Item> read_item(const json::Value& value)
{
    Item item;
    KD_TRY(json::read_record(value, keys::manifest, json::field("name", item.name), json::field("size", item.size)));
    return item;
}

struct Doc {
    std::string product;
    std::uint32_t schema = 0;
    bool enabled = false;
    std::optional<std::string> notes;
    std::vector<std::string> tags;
    std::vector<Item> items;
};

Status read_doc(std::string_view text, Doc& doc, json::OtherKeys others = json::OtherKeys::refused)
{
    auto value = json::parse_strict(text, keys::manifest);
    KD_TRY(value);
    auto fields = [&](auto&&... f) {
        return others == json::OtherKeys::refused ? json::read_record(*value, keys::manifest, f...)
                                                  : json::read_open_record(*value, keys::manifest, f...);
    };
    return fields(json::field("product", doc.product), json::field("schema", doc.schema),
        json::field("enabled", doc.enabled), json::field("notes", doc.notes), json::field("tags", doc.tags),
        json::list("items", doc.items, read_item, 2));
}

TEST(StrictJson, RecordsHaveExactlyTheirKeys)
{
    static const struct {
        const char* name;
        const char* text;
        bool ok;
        const char* detail; // part of the failure's detail
    } cases[] = {
        {"all keys", R"({"product":"p","schema":1,"enabled":true,"notes":"n","tags":["a"],"items":[{"name":"x","size":3}]})", true, ""},
        {"any order, optional absent", R"({"items":[],"tags":[],"enabled":false,"schema":4294967295,"product":""})", true, ""},
        {"missing key", R"({"product":"p","enabled":true,"tags":[],"items":[]})", false, "\"schema\": missing"},
        {"other key", R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":[],"extra":0})", false, "\"extra\""},
        {"float for an integer", R"({"product":"p","schema":1.0,"enabled":true,"tags":[],"items":[]})", false, "schema"},
        {"exponent for an integer", R"({"product":"p","schema":1e0,"enabled":true,"tags":[],"items":[]})", false, "schema"},
        {"negative integer", R"({"product":"p","schema":-1,"enabled":true,"tags":[],"items":[]})", false, "schema"},
        {"integer out of range", R"({"product":"p","schema":4294967296,"enabled":true,"tags":[],"items":[]})", false, "schema"},
        {"number for a string", R"({"product":1,"schema":1,"enabled":true,"tags":[],"items":[]})", false, "product"},
        {"number for a boolean", R"({"product":"p","schema":1,"enabled":1,"tags":[],"items":[]})", false, "enabled"},
        {"optional of the wrong type", R"({"product":"p","schema":1,"enabled":true,"notes":null,"tags":[],"items":[]})", false, "notes"},
        {"list of strings holding a number", R"({"product":"p","schema":1,"enabled":true,"tags":["a",2],"items":[]})", false, "tags"},
        {"bad element", R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":[{"name":"x","size":1},{"name":"y"}]})", false, "items[1] \"size\": missing"},
        {"element with another key", R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":[{"name":"x","size":1,"z":1}]})", false, "items[0]"},
        {"too many elements", R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":[{"name":"a","size":1},{"name":"b","size":1},{"name":"c","size":1}]})", false, "too many"},
        {"list that is an object", R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":{}})", false, "items"},
        {"array instead of an object", R"([])", false, "not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc;
        auto status = read_doc(c.text, doc);
        ASSERT_EQ(status.ok(), c.ok) << (status ? "" : status.error().detail);
        if (!status) {
            EXPECT_EQ(status.key(), keys::manifest);
            EXPECT_NE(status.error().detail.find(c.detail), std::string::npos) << status.error().detail;
        }
    }

    Doc doc;
    ASSERT_TRUE(read_doc(cases[0].text, doc));
    EXPECT_EQ(doc.product, "p");
    EXPECT_EQ(doc.schema, 1u);
    EXPECT_TRUE(doc.enabled);
    EXPECT_EQ(doc.notes, "n");
    EXPECT_EQ(doc.tags, std::vector<std::string>{"a"});
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].name, "x");
    EXPECT_EQ(doc.items[0].size, 3u);
}

TEST(StrictJson, OpenRecordsSkipOtherKeysButNotMissingOnes)
{
    Doc doc;
    EXPECT_TRUE(read_doc(R"({"product":"p","schema":1,"enabled":true,"tags":[],"items":[],"extra":{"x":[1.5]}})", doc,
        json::OtherKeys::ignored));
    EXPECT_FALSE(read_doc(R"({"product":"p","enabled":true,"tags":[],"items":[],"extra":0})", doc,
        json::OtherKeys::ignored));
}

TEST(StrictJson, TopLevelList)
{
    std::vector<Item> items;
    auto value = json::parse_strict(R"([{"size":1,"name":"a"},{"name":"b","size":2}])", keys::manifest);
    ASSERT_TRUE(value);
    ASSERT_TRUE(json::read_list(*value, keys::manifest, items, read_item));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name, "b");
    EXPECT_FALSE(json::read_list(*value, keys::manifest, items, read_item, 1));
}

} // namespace
} // namespace kd
