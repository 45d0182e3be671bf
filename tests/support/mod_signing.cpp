/*
 * Builds mod packages and turns them into signed envelopes that tests can serve. A package is
 * first written as one JSON text, and the signature is made over exactly those bytes. The envelope
 * carries that text as a string, not as a nested object, so a reader can check the signature
 * without serialising anything again.
 */
#include "support/mod_signing.h"

#include "common/hex.h"
#include "common/sha256.h"

namespace kd::test {

mods::ModPackage mod_package(std::string id, std::uint32_t version, std::vector<game::Entry> files)
{
    mods::ModPackage package;
    package.product = std::string(mods::mod_product);
    package.title = "Title of " + id;
    package.description = "About " + id;
    package.id = std::move(id);
    package.version = version;
    package.files = std::move(files);
    return package;
}

game::Entry mod_file(std::string path, std::string_view content)
{
    return game::Entry{std::move(path), content.size(), sha256_hex(content), "mod"};
}

std::string mod_payload(const mods::ModPackage& package)
{
    // Starts as an array so that a package without files gives [] and not null.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : package.files)
        files.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}, {"layer", file.layer}});
    return nlohmann::json{
        {"product", package.product},
        {"id", package.id},
        {"version", package.version},
        {"title", package.title},
        {"description", package.description},
        {"minRelease", package.min_release},
        {"maxRelease", package.max_release},
        {"requires", package.required},
        {"conflicts", package.conflicts},
        {"files", std::move(files)},
    }
        .dump();
}

nlohmann::json mod_envelope(const SigningKey& key, std::string_view payload)
{
    const std::string signature = key.sign(payload);
    // The raw signature is not text, so its 64 bytes go into the JSON as 128 hexadecimal digits.
    const std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
    return {{"payload", std::string(payload)}, {"signature", hex_lower(bytes)}};
}

nlohmann::json mod_envelope(const SigningKey& key, const mods::ModPackage& package)
{
    return mod_envelope(key, mod_payload(package));
}

} // namespace kd::test
