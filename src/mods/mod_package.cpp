/*
 * Turns a signed envelope into a ModPackage that has passed the package rules. verify_mod_envelope
 * checks the signature over the payload text first, then read_mod_package parses that same text
 * and check_package_rules tests the result, using mod_id_valid and mod_file_allowed. Keeping this
 * order means no payload is parsed before its signature has verified.
 */
#include "mods/mod_package.h"

#include "common/ascii.h"
#include "common/build_data.h"
#include "common/ed25519.h"
#include "common/hex.h"
#include "common/text_keys.h"
#include "updater/catalog.h"

#include <array>

namespace kd::mods {

namespace {

// Compared with the lowercased end of a path, so each entry must be lowercase and without the dot.
constexpr std::array<std::string_view, 9> mod_extensions{"ogg", "utx", "uax", "usx", "ukx", "gly", "ttf", "dat", "htm"};

bool lower_hex_digest(std::string_view text)
{
    // Two digits for each of the 32 bytes of a SHA-256 digest.
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Result<game::Entry> read_mod_entry(const json::Value& value)
{
    game::Entry entry;
    KD_TRY(json::read_record(value, keys::badMod,
        json::field("path", entry.path),
        json::field("size", entry.size),
        json::field("sha256", entry.sha256),
        json::field("layer", entry.layer)));
    return entry;
}

Result<ModPackage> read_mod_package(std::string_view payload)
{
    auto value = json::parse_strict(payload, keys::badMod);
    if (!value)
        return std::move(value).error();
    ModPackage package;
    KD_TRY(json::read_record(*value, keys::badMod,
        json::field("product", package.product),
        json::field("id", package.id),
        json::field("version", package.version),
        json::field("title", package.title),
        json::field("description", package.description),
        json::field("minRelease", package.min_release),
        json::field("maxRelease", package.max_release),
        json::field("requires", package.required),
        json::field("conflicts", package.conflicts),
        json::list("files", package.files, read_mod_entry, max_mod_files)));
    return package;
}

Status check_package_rules(const ModPackage& package)
{
    // Packages are verified with the catalog key, so a valid signature alone does not show that
    // the text describes a mod; the product text does.
    if (package.product != mod_product)
        return fail(keys::badMod, "product is not " + std::string(mod_product));
    if (!mod_id_valid(package.id))
        return fail(keys::badMod, "id breaks the id rule");
    // Listings use installed version 0 for a mod that is not installed, so no package may carry
    // it.
    if (package.version == 0)
        return fail(keys::badMod, "version 0");
    if (package.files.empty() || package.files.size() > max_mod_files)
        return fail(keys::badMod, "file count " + std::to_string(package.files.size()));
    std::uint64_t total = 0;
    for (const auto& file : package.files) {
        if (!mod_file_allowed(file))
            return fail(keys::badMod, "file not allowed: " + file.path);
        // Each size is at most 512 MiB, so the sum cannot wrap before it passes the limit.
        total += file.size;
        // Four files of 512 MiB make exactly 2 GiB and pass; one more byte fails.
        if (total > max_mod_total_bytes)
            return fail(keys::badMod, "files larger than 2 GiB in all");
    }
    return {};
}

} // namespace

bool mod_id_valid(std::string_view id)
{
    // The empty test must come before front(), which is undefined on an empty view. "hd-sky"
    // passes, "-sky" and "HD" do not.
    if (id.empty() || id.size() > 48 || id.front() == '-')
        return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

bool mod_file_allowed(const game::Entry& entry)
{
    if (!updater::game_path_allowed(entry.path))
        return false;
    // One lowercase copy serves both the crest test and the extension test, so
    // "SysTextures/Crest.UTX" is refused too and "Theme.OGG" counts as ogg.
    const std::string lower = ascii_lower(entry.path);
    if (lower == "systextures/crest.utx")
        return false;
    if (entry.layer != "mod")
        return false;
    if (entry.size < 1 || entry.size > max_mod_file_bytes)
        return false;
    if (!lower_hex_digest(entry.sha256))
        return false;
    const auto dot = lower.rfind('.');
    // Without a dot the whole path is compared, so "maps/readme" matches no extension. The view
    // points into lower, which must stay unchanged while it is used.
    const std::string_view extension = dot == std::string::npos ? std::string_view(lower)
                                                                 : std::string_view(lower).substr(dot + 1);
    for (auto allowed : mod_extensions) {
        if (extension == allowed)
            return true;
    }
    return false;
}

Result<ModPackage> verify_mod_envelope(const json::Value& envelope)
{
    const json::Value* payload = json::member(envelope, "payload");
    const json::Value* signature = json::member(envelope, "signature");
    if (!payload || !payload->is_string() || !signature || !signature->is_string())
        return fail(keys::badMod, "envelope without payload and signature texts");

    auto signature_bytes = hex_decode(signature->get_ref<const std::string&>());
    if (!signature_bytes || signature_bytes->size() != ed25519_signature_bytes)
        return fail(keys::signature, "signature is not 64 bytes of hexadecimal text");
    const std::string& payload_text = payload->get_ref<const std::string&>();
    // The signature covers the decoded text of the JSON string, not its escaped form in the
    // envelope, so the text must reach this call unchanged.
    if (!ed25519_verify(build_data().catalog_public_key, *signature_bytes, payload_text))
        return fail(keys::signature, "payload signature does not verify");

    auto package = read_mod_package(payload_text);
    if (!package)
        return std::move(package).error();
    KD_TRY(check_package_rules(*package));
    return package;
}

std::uint64_t mod_bytes(const ModPackage& package)
{
    // A verified package may reach 2147483648 bytes, one more than a signed 32-bit integer holds.
    std::uint64_t total = 0;
    for (const auto& file : package.files)
        total += file.size;
    return total;
}

} // namespace kd::mods
