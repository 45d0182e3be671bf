#pragma once

#include "../../tools/minisign_text.h"
#include "common/build_data.h"
#include "common/build_platform.h"
#include "resume/update_plugin.h"
#include "support/signing.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kd::test {

class HttpServer;

// The two keys of launcher releases, made in the test: the Ed25519 key of release documents and the
// minisign key of packages.
struct LauncherKeys {
    LauncherKeys();

    SigningKey release;
    tools::MinisignKey package;

    // The plugin that trusts the package key.
    resume::UpdatePlugin plugin() const;
    // The Base64 of the minisign signature text of the bytes, as a release document carries it.
    std::string package_signature(std::string_view bytes) const;
};

// The build data of the process, trusting the keys, with the launcher's files on the given origin and
// the web site at site_base.
BuildData launcher_build_data(const LauncherKeys& keys, std::string launcher_origin, std::string site_base);

// A release document's payload. `portable` is made from the package bytes unless given.
struct ReleaseSpec {
    std::string version = "2.0.0";
    std::string package;
    std::string product = std::string(launcher_product);
    std::string notes = "Faster start";
    nlohmann::json previous; // null: no member
    nlohmann::json portable; // null: {"size", "sha256", "signature"} of the package
};

std::string release_payload(const LauncherKeys& keys, const ReleaseSpec& spec);
// {"payload", "signature"}: the payload signed with the release key, in lowercase hexadecimal.
nlohmann::json release_envelope(const LauncherKeys& keys, std::string payload);

// Serves the release on the host as the update host does: the envelope at /launcher/current.json
// and the package at /launcher/<version>/<the platform's package name>. Answers the envelope.
nlohmann::json publish_release(HttpServer& host, const LauncherKeys& keys, const ReleaseSpec& spec);

// The path of a release's package on the update host.
std::string package_path(std::string_view version);

} // namespace kd::test
