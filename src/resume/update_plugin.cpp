/*
 * Checks what a release claims against the plugin's key and the running build. One process-wide
 * plugin holds the key text; make_updater turns it into a parsed key, describe_update turns the
 * release's JSON into a typed description or none, and verify_update needs both results to check
 * the package bytes. Nothing here makes a request.
 */
#include "resume/update_plugin.h"

#include "common/base64.h"
#include "common/strict_json.h"
#include "common/text_keys.h"
#include "common/url.h"

namespace kd::resume {

namespace {

// Built on first use and handed out by reference without a lock, which is why registration has to
// finish before other threads read it.
UpdatePlugin& stored_plugin()
{
    static UpdatePlugin plugin;
    return plugin;
}

bool is_http_url(std::string_view text)
{
    auto url = parse_url(text);
    return url && url->host && !url->host->empty() && (url->scheme == "https" || url->scheme == "http");
}

} // namespace

void register_update_plugin(UpdatePlugin plugin)
{
    stored_plugin() = std::move(plugin);
}

const UpdatePlugin& registered_update_plugin()
{
    return stored_plugin();
}

Result<Updater> make_updater(const UpdatePlugin& plugin, std::string endpoint)
{
    auto key_text = base64_decode(plugin.public_key);
    if (!key_text)
        return fail(keys::manifest, "the update plugin's key is not Base64");
    auto key = minisign::parse_public_key(*key_text);
    if (!key)
        return fail(keys::manifest, "the update plugin's key is not a minisign public key");
    if (!is_http_url(endpoint))
        return fail(keys::manifest, "update endpoint is not an http(s) URL");
    return Updater{std::move(endpoint), *key};
}

Result<std::optional<UpdateDescription>> describe_update(const Updater&, const nlohmann::json& description)
{
    auto version = json::string_member(description, "version");
    auto url = json::string_member(description, "url");
    auto signature = json::string_member(description, "signature");
    if (!version || !url || !signature)
        return fail(keys::manifest, "update description members missing or not texts");
    auto parsed = version_parse(*version);
    if (!parsed)
        return fail(keys::manifest, "update version cannot be read");
    if (!is_http_url(*url))
        return fail(keys::manifest, "update URL is not an http(s) URL");
    // Strictly newer: a release equal to the running build yields none, which is a regular answer
    // and not an error.
    if (!(*parsed > running_version()))
        return std::optional<UpdateDescription>{};
    return std::optional<UpdateDescription>{UpdateDescription{*parsed, std::move(*url), std::move(*signature)}};
}

Status verify_update(const Updater& updater, const UpdateDescription& description, std::string_view bytes)
{
    auto text = base64_decode(description.signature);
    if (!text)
        return fail(keys::signature, "package signature is not Base64");
    auto signature = minisign::parse_signature(*text);
    if (!signature)
        return fail(keys::signature, "package signature is not a minisign signature");
    // The signature is checked over exactly the bytes passed in, so the caller must go on with
    // those same bytes.
    if (!minisign::verify(updater.key, *signature, bytes))
        return fail(keys::signature, "package signature does not verify");
    return {};
}

} // namespace kd::resume
