#include "common/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <fstream>
#include <cctype>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

// The data holds a few lone surrogates in \u escapes; a browser turns them into U+FFFD when it
// converts the text for the parser, and the JSON reader refuses them, so they are replaced first.
std::string replace_lone_surrogates(const std::string& text)
{
    auto unit_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return -1;
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] != 'u') {
            out += text.substr(i, 2); // an escaped backslash or quote
            ++i;
            continue;
        }
        int unit = unit_at(i);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        int next = unit_at(i + 6);
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            out += text.substr(i, 12);
            i += 11;
        } else if (high || low) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += text.substr(i, 6);
            i += 5;
        }
    }
    return out;
}

json load_data(const std::string& name)
{
    std::ifstream file(std::string(KD_TESTDATA_DIR "/wpt-url/") + name, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << name;
        return json::array();
    }
    std::stringstream bytes;
    bytes << file.rdbuf();
    return json::parse(replace_lone_surrogates(bytes.str()));
}

// The scheme the input names, read as loosely as the parser does; empty when it names none.
std::string scheme_of(const std::string& input)
{
    std::string scheme;
    std::size_t i = 0;
    while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20)
        ++i;
    for (; i < input.size() && input[i] != ':'; ++i) {
        unsigned char c = static_cast<unsigned char>(input[i]);
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return i < input.size() ? scheme : std::string();
}

std::string category(const json& test)
{
    std::string scheme = test.contains("protocol") ? test["protocol"].get<std::string>() : "";
    if (!scheme.empty())
        scheme.pop_back();
    if (test["base"].is_string()) {
        std::string base = scheme_of(test["base"].get<std::string>());
        if (kd::is_special_scheme(base) && base != "file")
            return "special";
        if (base == "file" && scheme.empty())
            scheme = base;
    }
    if (scheme.empty())
        scheme = scheme_of(test["input"].get<std::string>());
    if (scheme == "file")
        return "file";
    return kd::is_special_scheme(scheme) ? "special" : "other";
}

// Checks one parse against the expected components; true when everything matched.
bool check_url(const json& test, const std::optional<kd::Url>& url)
{
    if (test.value("failure", false)) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return !url.has_value();
    }
    EXPECT_TRUE(url.has_value());
    if (!url)
        return false;
    int failures = 0;
    auto expect = [&](const char* field, const std::string& actual) {
        std::string wanted = test[field].get<std::string>();
        EXPECT_EQ(actual, wanted) << field;
        failures += actual != wanted;
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username);
    expect("password", url->password);
    expect("host", url->host_and_port());
    expect("hostname", url->hostname());
    expect("port", url->port_text());
    expect("pathname", url->path);
    expect("search", url->search());
    expect("hash", url->hash());
    return failures == 0;
}

TEST(UrlConformance, ParsingData)
{
    json data = load_data("urltestdata.json");
    std::map<std::string, std::pair<int, int>> counts; // category -> (run, passed)
    for (const json& test : data) {
        if (!test.is_object())
            continue;
        std::string input = test["input"].get<std::string>();
        SCOPED_TRACE("input <" + input + "> base <" + test["base"].dump() + ">");
        std::optional<kd::Url> base;
        bool base_ok = true;
        if (test["base"].is_string()) {
            base = kd::parse_url(test["base"].get<std::string>());
            base_ok = base.has_value();
        }
        std::optional<kd::Url> url = base_ok ? kd::parse_url(input, base ? &*base : nullptr) : std::nullopt;
        auto& [run, passed] = counts[category(test)];
        ++run;
        passed += check_url(test, url);
    }
    for (const auto& [name, count] : counts)
        std::cout << "urltestdata.json " << name << ": " << count.second << " of " << count.first << " passed\n";
}

// Code points assigned after the Unicode version of the linked ICU have no mapping or properties
// there, so a case that expects them to be accepted cannot apply.
bool has_code_point_unknown_to_icu(const std::string& utf8)
{
    for (int32_t i = 0; i < static_cast<int32_t>(utf8.size());) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, static_cast<int32_t>(utf8.size()), c);
        if (c < 0)
            continue;
        UVersionInfo age;
        u_charAge(c, age);
        if (age[0] == 0 && u_charType(c) == U_UNASSIGNED)
            return true;
    }
    return false;
}

// Runs host cases the way browsers test them: as the host of an https URL.
void run_host_cases(const std::string& file, bool also_direct)
{
    json data = load_data(file);
    int run = 0;
    int passed = 0;
    int skipped = 0;
    for (const json& test : data) {
        if (!test.is_object())
            continue;
        std::string input = test["input"].get<std::string>();
        // "https:///x" is a URL with the host "x", so an empty input cannot be tried this way.
        if (input.empty() || (!test["output"].is_null() && has_code_point_unknown_to_icu(input))) {
            ++skipped;
            continue;
        }
        SCOPED_TRACE("input <" + input + ">");
        std::optional<kd::Url> url = kd::parse_url("https://" + input + "/x");
        bool ok;
        if (test["output"].is_null()) {
            EXPECT_FALSE(url.has_value()) << url->href();
            ok = !url.has_value();
            if (also_direct) {
                EXPECT_FALSE(kd::domain_to_ascii(input).has_value());
                ok = ok && !kd::domain_to_ascii(input).has_value();
            }
        } else {
            std::string output = test["output"].get<std::string>();
            ok = url && url->host_and_port() == output && url->hostname() == output && url->path == "/x"
                && url->href() == "https://" + output + "/x";
            EXPECT_TRUE(ok) << (url ? url->href() : "failure");
            if (also_direct) {
                EXPECT_EQ(kd::domain_to_ascii(input), output);
                ok = ok && kd::domain_to_ascii(input) == output;
            }
        }
        ++run;
        passed += ok;
    }
    std::cout << file << ": " << passed << " of " << run << " passed, " << skipped
              << " skipped (empty input, or code points newer than ICU " U_ICU_VERSION ")\n";
}

TEST(UrlConformance, ToAsciiData) { run_host_cases("toascii.json", true); }

TEST(UrlConformance, IdnaData) { run_host_cases("IdnaTestV2.json", false); }

// The forms the launcher's address and link rules meet.
TEST(Url, LauncherForms)
{
    struct Case {
        const char* name;
        const char* input;
        const char* href; // nullptr: must not parse
        const char* host;
        int port; // -1: none
        const char* path;
        const char* username;
        const char* password;
        const char* query; // nullptr: none
        const char* fragment; // nullptr: none
    };
    static const Case cases[] = {
        {"update host round trip", "https://updates.example.invalid/updates", "https://updates.example.invalid/updates",
         "updates.example.invalid", -1, "/updates", "", "", nullptr, nullptr},
        {"loopback with port", "http://127.0.0.1:8080/x/", "http://127.0.0.1:8080/x/", "127.0.0.1", 8080, "/x/", "",
         "", nullptr, nullptr},
        {"upper case scheme and host, empty path", "HTTPS://Updates.EXAMPLE.Invalid", "https://updates.example.invalid/",
         "updates.example.invalid", -1, "/", "", "", nullptr, nullptr},
        {"international host", "https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/",
         "xn--bcher-kva.example", -1, "/", "", "", nullptr, nullptr},
        {"default port dropped", "https://host.example:443/", "https://host.example/", "host.example", -1, "/", "", "",
         nullptr, nullptr},
        {"userinfo, query and fragment kept apart", "https://us%20er:p@ss@host.example:8443/p?q=1#frag",
         "https://us%20er:p%40ss@host.example:8443/p?q=1#frag", "host.example", 8443, "/p", "us%20er", "p%40ss", "q=1",
         "frag"},
        {"empty query and fragment are present", "https://host.example/?#", "https://host.example/?#", "host.example",
         -1, "/", "", "", "", ""},
        {"short IPv4", "http://127.1/", "http://127.0.0.1/", "127.0.0.1", -1, "/", "", "", nullptr, nullptr},
        {"hex and octal IPv4", "http://0x7f.0.00.01/", "http://127.0.0.1/", "127.0.0.1", -1, "/", "", "", nullptr,
         nullptr},
        {"IPv4 part above 255", "http://1.2.3.256/", nullptr},
        {"name ending in a number", "https://host.example.1/", nullptr},
        {"IPv6 longest zero run", "http://[1:0:0:2:0:0:0:3]:80/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", -1, "/", "",
         "", nullptr, nullptr},
        {"IPv6 first of equal runs", "http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/", "[1::2:0:0:3:4]", -1, "/",
         "", "", nullptr, nullptr},
        {"controls, tabs and backslashes", " \x01https:\\\\host.ex\tample\\a\n\\..\\%2e%2E\\b\\.\\ \x1f",
         "https://host.example/b/", "host.example", -1, "/b/", "", "", nullptr, nullptr},
        {"space in host", "https://host .example/", nullptr},
        {"label that decodes to an ACE prefix", "http://\xC3\xBC.xn--xn--a--gua.pt/", nullptr},
        {"port above 65535", "https://host.example:65536/", nullptr},
        {"relative without base", "/updates", nullptr},
        {"no host", "https:///", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<kd::Url> url = kd::parse_url(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url.has_value());
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host, std::optional<std::string>(c.host));
        EXPECT_EQ(url->port, c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->username, c.username);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
        EXPECT_EQ(url->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt);
        // The serialization is a fixed point: parsing it again changes nothing.
        std::optional<kd::Url> again = kd::parse_url(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(Url, RelativeResolution)
{
    std::optional<kd::Url> base = kd::parse_url("https://host.example/a/b/c?q#f");
    ASSERT_TRUE(base.has_value());
    static const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"", "https://host.example/a/b/c?q"},
        {"#g", "https://host.example/a/b/c?q#g"},
        {"?r", "https://host.example/a/b/c?r"},
        {"d", "https://host.example/a/b/d"},
        {"../../../../d", "https://host.example/d"},
        {".%2E/%2e/d/.", "https://host.example/a/d/"},
        {"/d", "https://host.example/d"},
        {"\\d", "https://host.example/d"},
        {"//other.example", "https://other.example/"},
        {"http:d", "http://d/"},
        {"https:d", "https://host.example/a/b/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::optional<kd::Url> url = kd::parse_url(c.input, &*base);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(Url, StrictDomainToAscii)
{
    static const struct {
        const char* input;
        const char* lenient; // nullptr: failure
        const char* strict;
    } cases[] = {
        {"Host.Example", "host.example", "host.example"},
        {"-lead.example", "-lead.example", nullptr},
        {"under_score.example", "under_score.example", nullptr},
        {"a..example", "a..example", nullptr},
        {"B\xC3\xBC" "cher.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"host%.example", nullptr, nullptr},
        {"\xC3\xBC.xn--xn--a--gua.pt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto as_optional = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        EXPECT_EQ(kd::domain_to_ascii(c.input), as_optional(c.lenient));
        EXPECT_EQ(kd::domain_to_ascii(c.input, true), as_optional(c.strict));
    }
}

TEST(Url, PercentEncodeSets)
{
    const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~\x7f\xC3\xA9";
    static const struct {
        kd::PercentEncodeSet set;
        const char* encoded;
    } cases[] = {
        {kd::PercentEncodeSet::c0_control, " \"#$%&'+,/:;<=>?@[\\]^`{|}~%7F%C3%A9"},
        {kd::PercentEncodeSet::fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~%7F%C3%A9"},
        {kd::PercentEncodeSet::query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~%7F%C3%A9"},
        {kd::PercentEncodeSet::special_query, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~%7F%C3%A9"},
        {kd::PercentEncodeSet::path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~%7F%C3%A9"},
        {kd::PercentEncodeSet::userinfo, "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F%C3%A9"},
        {kd::PercentEncodeSet::component,
         "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.set));
        EXPECT_EQ(kd::percent_encode(all, c.set), c.encoded);
    }
    EXPECT_EQ(kd::percent_decode("%41%c3%A9%zz%4"), "A\xC3\xA9%zz%4");
}

} // namespace
