#include "support/launcher_release.h"

#include "common/hex.h"
#include "common/sha256.h"
#include "support/http_server.h"

namespace kd::test {

namespace {

tools::MinisignKey package_key()
{
    std::array<unsigned char, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<unsigned char>(0xa0 + i);
    return tools::minisign_key_from_seed(seed);
}

} // namespace

LauncherKeys::LauncherKeys() : release(41), package(package_key()) { }

resume::UpdatePlugin LauncherKeys::plugin() const
{
    return resume::UpdatePlugin{tools::minisign_base64(tools::minisign_public_key_text(package))};
}

std::string LauncherKeys::package_signature(std::string_view bytes) const
{
    return tools::minisign_base64(tools::minisign_signature_text(package, bytes, "kestrova-drulk package"));
}

BuildData launcher_build_data(const LauncherKeys& keys, std::string launcher_origin, std::string site_base)
{
    BuildData data = build_data();
    data.release_public_key_hex = hex_lower(keys.release.public_key());
    data.launcher_package_key = keys.plugin().public_key;
    data.launcher_update_base = std::move(launcher_origin);
    data.site_base = std::move(site_base);
    return data;
}

std::string release_payload(const LauncherKeys& keys, const ReleaseSpec& spec)
{
    nlohmann::json payload = {{"product", spec.product}, {"version", spec.version}, {"notes", spec.notes}};
    payload["portable"] = spec.portable.is_null()
        ? nlohmann::json{{"size", spec.package.size()}, {"sha256", sha256_hex(spec.package)},
              {"signature", keys.package_signature(spec.package)}}
        : spec.portable;
    if (!spec.previous.is_null())
        payload["previous"] = spec.previous;
    return payload.dump();
}

nlohmann::json release_envelope(const LauncherKeys& keys, std::string payload)
{
    std::string signature = keys.release.sign(payload);
    return {{"payload", std::move(payload)},
        {"signature", hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()))}};
}

std::string package_path(std::string_view version)
{
    return "/launcher/" + std::string(version) + "/" + std::string(launcher_package_name);
}

nlohmann::json publish_release(HttpServer& host, const LauncherKeys& keys, const ReleaseSpec& spec)
{
    nlohmann::json envelope = release_envelope(keys, release_payload(keys, spec));
    host.put("/launcher/current.json", envelope.dump());
    host.put(package_path(spec.version), spec.package);
    return envelope;
}

} // namespace kd::test
