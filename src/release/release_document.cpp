#include "release/release_document.h"

#include "common/build_data.h"
#include "common/ed25519.h"
#include "common/hex.h"
#include "common/http.h"
#include "common/text_keys.h"
#include "common/version.h"

#include <stdexcept>

namespace kd::release {

namespace {

constexpr std::string_view site_release_path = "/modules/kestrova-launcher/v1/release";

// The release key is a constant of the build: anything but a valid key is a fault of the build, not of
// a document, and ends the check as an internal failure.
std::vector<std::uint8_t> release_public_key()
{
    auto key = hex_decode(build_data().release_public_key_hex);
    if (!key || !ed25519_public_key_valid(*key))
        throw std::logic_error("the build's release public key is not a valid Ed25519 key");
    return *key;
}

Result<previous::ListedBuild> read_listed_build(const json::Value& item)
{
    if (!item.is_array() || item.size() != 3)
        return fail(keys::manifest, "not an array of three values");
    auto version = json::as_string(item[0]);
    auto size = json::as_u64(item[1]);
    auto sha256 = json::as_string(item[2]);
    if (!version || !size || !sha256)
        return fail(keys::manifest, "not a version, a size and a digest");
    return previous::ListedBuild{std::move(*version), *size, std::move(*sha256)};
}

Result<Release> read_release(std::string_view payload)
{
    auto value = json::parse_strict(payload, keys::manifest);
    if (!value)
        return std::move(value).error();
    Release release;
    std::optional<std::string> notes;
    KD_TRY(json::read_open_record(*value, keys::manifest, json::field("product", release.product),
        json::field("version", release.version), json::field("notes", notes)));
    release.notes = notes.value_or("");

    const json::Value* portable = json::member(*value, "portable");
    if (!portable)
        return fail(keys::manifest, "portable: missing");
    KD_TRY(json::read_open_record(*portable, keys::manifest, json::field("size", release.portable.size),
        json::field("sha256", release.portable.sha256), json::field("signature", release.portable.signature)));

    if (const json::Value* listed = json::member(*value, "previous"))
        KD_TRY(json::read_list(*listed, keys::manifest, release.previous, read_listed_build));
    return release;
}

Status check_release(const Release& release)
{
    if (release.product != launcher_product)
        return fail(keys::manifest, "product " + release.product.substr(0, 64));
    if (release.portable.size < previous::min_build_size || release.portable.size > previous::max_build_size)
        return fail(keys::manifest, "package size " + std::to_string(release.portable.size));
    if (release.portable.sha256.size() != 64)
        return fail(keys::manifest, "package digest length");
    if (release.portable.signature.size() > max_signature_bytes)
        return fail(keys::manifest, "package signature length");
    auto remote = version_parse(release.version);
    if (!remote)
        return std::move(remote).error();
    if (*remote < running_version())
        return fail(keys::version, "release " + release.version + " is older than the running build");
    return {};
}

// The site's document, or null when it cannot be had or is not about this very envelope.
json::Value site_document(const json::Value& envelope)
{
    auto body = release_get(build_data().site_base + std::string(site_release_path));
    if (!body)
        return nullptr;
    auto document = json::parse_strict(*body, keys::manifest);
    if (!document)
        return nullptr;
    const json::Value* copy = json::member(*document, "envelope");
    // Equal as JSON values: member order and spacing do not matter, every value does.
    if (!copy || !copy->is_object() || *copy != envelope)
        return nullptr;
    return std::move(*document);
}

// The first count Unicode scalar values of a valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return text.substr(0, at);
}

json::Value launcher_release_answer(const Release& release, const json::Value& document)
{
    const Version current = running_version();
    const Version remote = *version_parse(release.version);
    const json::Value* policy = json::member(document, "policy");
    const json::Value empty_policy = json::Value::object();
    if (!policy || !policy->is_object())
        policy = &empty_policy;

    Version minimum{};
    if (auto text = json::string_member(*policy, "minimum"))
        minimum = version_parse(*text).value_or(Version{});
    const json::Value* required_member = json::member(*policy, "required");
    const bool policy_required = required_member && required_member->is_boolean() && required_member->get<bool>();
    const bool newer = remote > current;
    const bool required = newer && (policy_required || (minimum > current && !(remote < minimum)));

    json::Value history;
    if (const json::Value* listed = json::member(document, "history"); listed && listed->is_array()) {
        history = *listed;
    } else {
        history = json::Value::array({json::Value{{"notes", release.notes}, {"version", release.version}}});
        for (json::Value& entry : previous_history_entries(release.previous))
            history.push_back(std::move(entry));
    }
    std::string notes = json::string_member(*policy, "notes").value_or(release.notes);

    return json::Value{{"available", newer}, {"history", std::move(history)},
        {"notes", first_characters(notes, max_notes_characters)}, {"required", required},
        {"size", release.portable.size}, {"version", release.version}};
}

} // namespace

Result<std::string> release_get(const std::string& url)
{
    HttpLimits limits;
    limits.read = std::chrono::seconds(7);
    limits.whole = std::chrono::seconds(7);
    HttpRequest request = http_get_request(HttpAgent(limits), url);
    request.add_header("Cache-Control", "no-cache");
    auto response = request.send();
    if (!response)
        return std::move(response).error();
    if (response->status() != 200)
        return fail(keys::network, "HTTP status " + std::to_string(response->status()) + " for " + url);
    auto body = response->read_up_to(max_document_bytes);
    if (!body)
        return std::move(body).error();
    if (body->size() > max_document_bytes)
        return fail(keys::size, url + " is longer than " + std::to_string(max_document_bytes) + " bytes");
    return body;
}

json::Value previous_history_entries(const std::vector<previous::ListedBuild>& previous)
{
    json::Value entries = json::Value::array();
    for (const previous::ListedBuild& build : previous)
        entries.push_back(json::Value{{"notes", ""}, {"version", build.version}});
    return entries;
}

Result<CheckedRelease> release_fetch_manifest()
{
    const std::vector<std::uint8_t> key = release_public_key();
    auto body = release_get(resume::release_document_url());
    if (!body)
        return std::move(body).error();
    auto envelope = json::parse_strict(*body, keys::manifest);
    if (!envelope)
        return std::move(envelope).error();
    auto payload = json::string_member(*envelope, "payload");
    if (!payload)
        return fail(keys::manifest, "payload: missing or not a text");

    // Nothing of the payload is read before its signature holds.
    auto signature_text = json::string_member(*envelope, "signature");
    auto signature = signature_text ? hex_decode(*signature_text) : std::nullopt;
    if (!signature || !ed25519_verify(key, *signature, *payload))
        return fail(keys::signature, "the release document's signature does not verify");

    auto release = read_release(*payload);
    if (!release)
        return std::move(release).error();
    KD_TRY(check_release(*release));

    previous::merge_release_builds(release->previous);

    json::Value answer = launcher_release_answer(*release, site_document(*envelope));
    return CheckedRelease{std::move(*release), std::move(answer)};
}

} // namespace kd::release
