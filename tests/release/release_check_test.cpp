#include "release/release_check.h"
#include "release/release_document.h"

#include "common/hex.h"
#include "common/process_flags.h"
#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/launcher_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace kd::release {
namespace {

using json::Value;
using test::ReleaseSpec;

constexpr const char* current_path = "/launcher/current.json";
constexpr const char* site_path = "/modules/kestrova-launcher/v1/release";

class ReleaseCheck : public testing::Test {
protected:
    ReleaseCheck() : data(test::launcher_build_data(keys, host.base_url(), host.base_url()))
    {
        previous::reset_previous_launchers_for_testing();
        flags::launcher_required.store(false);
        platform::fake().set_temp_dir(temp.path());
    }
    ~ReleaseCheck() override
    {
        previous::reset_previous_launchers_for_testing();
        shell::reset_answers();
    }

    ReleaseSpec spec(std::string version = "2.0.0") const
    {
        ReleaseSpec s;
        s.version = std::move(version);
        s.package = package;
        return s;
    }
    Value publish(const ReleaseSpec& s) { return test::publish_release(host, keys, s); }
    void put_site(const Value& document) { host.put(site_path, document.dump()); }
    Result<Value> check() { return release_check_task(keys.plugin()); }

    const std::string package = std::string(4096, 'p');
    test::TempDir temp;
    test::HttpServer host;
    test::LauncherKeys keys;
    test::ScopedBuildData data;
};

TEST_F(ReleaseCheck, AnswersTheReleaseAndItsHistory)
{
    ReleaseSpec s = spec();
    s.previous = Value::array({Value::array({"1.0.2", 4096, sha256_hex("a")}), Value::array({"1.0.3", 10, "short"})});
    publish(s);
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->dump(), R"({"available":true,"history":[{"notes":"Faster start","version":"2.0.0"},)"
                              R"({"notes":"","version":"1.0.2"},{"notes":"","version":"1.0.3"}],)"
                              R"("notes":"Faster start","required":false,"size":4096,"version":"2.0.0"})");
    EXPECT_EQ(host.requests(current_path).at(0).header("Cache-Control"), "no-cache");

    // The running build's own version is no error and nothing to offer.
    publish(spec("1.0.3"));
    answer = check();
    ASSERT_TRUE(answer);
    EXPECT_FALSE((*answer)["available"].get<bool>());
    EXPECT_FALSE((*answer)["required"].get<bool>());
}

TEST_F(ReleaseCheck, RefusesEveryBadDocument)
{
    auto envelope_of = [&](std::string payload) { return test::release_envelope(keys, std::move(payload)); };
    const std::string good = test::release_payload(keys, spec());
    Value portable = json::parse_strict(good, keys::manifest)->at("portable");
    auto with = [&](const char* member, Value value) {
        Value payload = *json::parse_strict(good, keys::manifest);
        payload[member] = std::move(value);
        return payload.dump();
    };
    auto with_portable = [&](const char* member, Value value) {
        Value changed = portable;
        changed[member] = std::move(value);
        return with("portable", changed);
    };
    test::SigningKey other(99);
    Value signed_by_other = envelope_of(good);
    std::string other_signature = other.sign(good);
    signed_by_other["signature"] = hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(other_signature.data()), 64));
    Value upper = envelope_of(good);
    std::string upper_text = upper["signature"];
    for (char& c : upper_text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signature"] = upper_text;

    // Each platform's builds have their own product: neither takes the other's release.
    const std::string other_platform_product =
        launcher_product == "kestrova-launcher-win64" ? "kestrova-launcher-linux64" : "kestrova-launcher-win64";
    struct Case {
        const char* name;
        std::string body;
        TextKey key; // empty: accepted
    };
    const std::vector<Case> cases = {
        {"a good document", envelope_of(good).dump(), {}},
        {"a signature in capitals", upper.dump(), {}},
        {"other members of the envelope and the payload", [&] {
             Value e = envelope_of(with("channel", "beta"));
             e["comment"] = "ignored";
             return e.dump();
         }(), {}},
        {"not JSON", "{\"payload\":", keys::manifest},
        {"text after the value", envelope_of(good).dump() + " x", keys::manifest},
        {"no payload", Value{{"signature", "00"}}.dump(), keys::manifest},
        {"a payload that is no text", Value{{"payload", 1}, {"signature", "00"}}.dump(), keys::manifest},
        {"no signature", Value{{"payload", good}}.dump(), keys::signature},
        {"a signature that is not hexadecimal", Value{{"payload", good}, {"signature", "zz"}}.dump(), keys::signature},
        {"a signature of 63 bytes", Value{{"payload", good}, {"signature", std::string(126, '0')}}.dump(), keys::signature},
        {"a signature by another key", signed_by_other.dump(), keys::signature},
        {"a signature of other text", Value{{"payload", good + " "}, {"signature", envelope_of(good)["signature"]}}.dump(), keys::signature},
        {"a payload that is not JSON", envelope_of("not json").dump(), keys::manifest},
        {"a member given twice", envelope_of("{\"product\":\"x\"," + good.substr(1)).dump(), keys::manifest},
        {"a member of the wrong type", envelope_of(with_portable("size", "4096")).dump(), keys::manifest},
        {"a required member missing", [&] {
             Value payload = *json::parse_strict(good, keys::manifest);
             payload.erase("portable");
             return envelope_of(payload.dump()).dump();
         }(), keys::manifest},
        {"another product", envelope_of(with("product", "kestrova-launcher-win32")).dump(), keys::manifest},
        {"the build of the other platform", envelope_of(with("product", other_platform_product)).dump(), keys::manifest},
        {"a package too small", envelope_of(with_portable("size", 1023)).dump(), keys::manifest},
        {"a package too large", envelope_of(with_portable("size", 100663297)).dump(), keys::manifest},
        {"a digest of 63 characters", envelope_of(with_portable("sha256", std::string(63, 'a'))).dump(), keys::manifest},
        {"a package signature too long", envelope_of(with_portable("signature", std::string(2049, 'A'))).dump(), keys::manifest},
        {"an earlier build that is not three values", envelope_of(with("previous", Value::array({Value::array({"1.0.2", 4096})}))).dump(), keys::manifest},
        {"an earlier build with a signed size", envelope_of(with("previous", Value::array({Value::array({"1.0.2", -1, "x"})}))).dump(), keys::manifest},
        {"a version of two numbers", envelope_of(with("version", "2.0")).dump(), keys::version},
        {"an older release", envelope_of(with("version", "1.0.2")).dump(), keys::version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.put(current_path, c.body);
        EXPECT_EQ(check().key(), c.key);
    }
}

TEST_F(ReleaseCheck, ReadsDocumentsUpTo64KiB)
{
    Value envelope = publish(spec());
    std::string text = envelope.dump();
    text.insert(text.size() - 1, std::string(65536 - text.size(), ' '));
    ASSERT_EQ(text.size(), 65536u);
    host.put(current_path, text);
    EXPECT_TRUE(check());
    host.put(current_path, text.insert(text.size() - 1, " "));
    EXPECT_EQ(check().key(), keys::size);
    host.set_reply(current_path, test::Reply{.status = 404});
    EXPECT_EQ(check().key(), keys::network);
    host.set_reply(current_path, test::Reply{.status = 302, .set_headers = {{"Location", "/elsewhere"}}});
    EXPECT_EQ(check().key(), keys::network);
}

TEST_F(ReleaseCheck, FollowsTheSitePolicyForThisVeryEnvelope)
{
    struct Case {
        const char* name;
        std::string version;
        Value policy;
        bool required;
    };
    const Case cases[] = {
        {"below the minimum", "1.0.9", {{"minimum", "1.1.0"}}, false},
        {"at the minimum", "1.1.0", {{"minimum", "1.1.0"}}, true},
        {"above the minimum", "1.2.0", {{"minimum", "1.1.0"}}, true},
        {"no minimum", "1.2.0", Value::object(), false},
        {"an unreadable minimum", "1.2.0", {{"minimum", "1.1"}}, false},
        {"a minimum not above the running build", "1.2.0", {{"minimum", "1.0.3"}}, false},
        {"required", "1.0.4", {{"required", true}}, true},
        {"required as text", "1.0.4", {{"required", "true"}}, false},
        {"required for the running build's own version", "1.0.3", {{"required", true}, {"minimum", "1.1.0"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value envelope = publish(spec(c.version));
        put_site({{"envelope", envelope}, {"policy", c.policy}});
        auto answer = check();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["required"].get<bool>(), c.required);
        EXPECT_EQ(flags::launcher_required.load(), c.required);
    }

    // A failed check leaves the flag as the last successful one set it, whatever the policy says.
    host.put(current_path, "broken");
    EXPECT_EQ(check().key(), keys::manifest);
    EXPECT_FALSE(flags::launcher_required.load());
    Value envelope = publish(spec("1.2.0"));
    put_site({{"envelope", envelope}, {"policy", {{"required", true}}}});
    ASSERT_TRUE(check());
    host.put(current_path, "broken");
    EXPECT_EQ(check().key(), keys::manifest);
    EXPECT_TRUE(flags::launcher_required.load());
}

TEST_F(ReleaseCheck, TheSiteDocumentCountsOnlyWhenItsEnvelopeIsEqual)
{
    Value envelope = publish(spec());
    const Value history = Value::array({Value{{"notes", "from the site"}, {"version", "2.0.0"}}});
    const Value policy = {{"required", true}, {"notes", "Site notes"}};

    // Member order and spacing differ: the same JSON value.
    std::string reordered = "{ \"signature\" : " + envelope["signature"].dump() + " ,\n \"payload\": "
        + envelope["payload"].dump() + " }";
    host.put(site_path, "{\"history\":" + history.dump() + ",\"policy\":" + policy.dump() + ",\"envelope\":" + reordered + "}");
    auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["history"], history);
    EXPECT_EQ((*answer)["notes"], "Site notes");
    EXPECT_TRUE((*answer)["required"].get<bool>());

    // One value differs: policy and history are both ignored.
    Value changed = envelope;
    changed["extra"] = 1;
    put_site({{"envelope", changed}, {"history", history}, {"policy", policy}});
    answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["history"].size(), 1u);
    EXPECT_EQ((*answer)["notes"], "Faster start");
    EXPECT_FALSE((*answer)["required"].get<bool>());

    // A site that fails, or a history that is no array, changes nothing either.
    host.set_reply(site_path, test::Reply{.status = 500});
    EXPECT_TRUE(check());
    host.set_reply(site_path, test::Reply{});
    put_site({{"envelope", envelope}, {"history", "none"}, {"policy", "none"}});
    answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["history"].size(), 1u);
    EXPECT_FALSE((*answer)["required"].get<bool>());
}

TEST_F(ReleaseCheck, ListsEveryEarlierBuildAndCutsLongNotes)
{
    ReleaseSpec s = spec();
    s.previous = Value::array();
    for (int i = 0; i < 60; ++i)
        s.previous.push_back(Value::array({"1.0." + std::to_string(i % 3), 4096 + i, sha256_hex(std::to_string(i))}));
    std::string notes;
    for (int i = 0; i < 2000; ++i)
        notes += "ї";
    s.notes = notes;
    publish(s);
    auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["history"].size(), 61u);
    EXPECT_EQ((*answer)["history"][60]["version"], "1.0.2");
    EXPECT_EQ((*answer)["notes"].get<std::string>(), notes.substr(0, 1600 * 2));
}

TEST_F(ReleaseCheck, InSelfTestThePackageIsDownloadedAndVerified)
{
    test::FakeClock clock; // the retries of a wrong package do not wait
    shell::install_answers({.is_self_test = [] { return true; }});
    publish(spec());
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_TRUE((*answer)["verified"].get<bool>());

    // Its bytes verify, but the plugin refuses a release that is not newer.
    publish(spec("1.0.3"));
    EXPECT_EQ(check().key(), keys::version);

    ReleaseSpec s = spec("2.0.1");
    s.package = package + "x";
    publish(s);
    host.put(test::package_path("2.0.1"), package + "y");
    EXPECT_EQ(check().key(), keys::hash);
}

TEST(ReleaseKey, AKeyThatIsNotValidIsAFaultOfTheBuild)
{
    test::LauncherKeys keys;
    for (std::string bad : {std::string(64, 'z'), std::string(62, '0'), std::string(64, '0')}) {
        SCOPED_TRACE(bad);
        BuildData data = test::launcher_build_data(keys, "http://127.0.0.1:9", "http://127.0.0.1:9");
        data.release_public_key_hex = bad;
        test::ScopedBuildData scoped(data);
        EXPECT_THROW((void)release_check_task(keys.plugin()), std::logic_error);
    }
}

} // namespace
} // namespace kd::release
