#pragma once

#include "mods/mod_package.h"
#include "support/signing.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Mod packages made and signed in the test.
namespace kd::test {

// A valid package: product, id, version and the given files, the other fields plain.
mods::ModPackage mod_package(std::string id, std::uint32_t version, std::vector<game::Entry> files);

// A mod file replacing path with content (layer "mod").
game::Entry mod_file(std::string path, std::string_view content);

// The payload of a package: compact JSON with its ten keys.
std::string mod_payload(const mods::ModPackage& package);

// {"payload": payload, "signature": the hexadecimal signature of key over the payload's bytes}.
nlohmann::json mod_envelope(const SigningKey& key, std::string_view payload);
nlohmann::json mod_envelope(const SigningKey& key, const mods::ModPackage& package);

} // namespace kd::test
