#pragma once

#include "common/minisign.h"
#include "common/result.h"
#include "common/version.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The shell's self-update plugin: it holds the public key that every launcher package must be signed
// with (a minisign key), refuses a release that is not newer than the running build and verifies a
// package's signature. Start-up registers it once; the page never reaches it.
namespace kd::resume {

struct UpdatePlugin {
    std::string public_key; // Base64 of the text of a minisign public key file
};

// Start-up, before any thread that updates the launcher runs.
void register_update_plugin(UpdatePlugin plugin);
// The registered plugin; one without a key until start-up registered it, so that nothing verifies.
const UpdatePlugin& registered_update_plugin();

// An updater for one endpoint (the release document), with the plugin's key read.
struct Updater {
    std::string endpoint;
    minisign::PublicKey key;
};

// What a release offers: its version, the package's address and the package's signature text.
struct UpdateDescription {
    Version version;
    std::string url;
    std::string signature;
};

// Fails with `manifest` when the plugin's key is not the Base64 of a minisign public key or the
// endpoint is not an http(s) URL.
Result<Updater> make_updater(const UpdatePlugin& plugin, std::string endpoint);

// Reads {"version", "url", "signature"}: none when the version is not newer than the running build;
// `manifest` when a member is missing, of another type, or cannot be read (a version that does not
// parse, a URL that is not http(s)).
Result<std::optional<UpdateDescription>> describe_update(const Updater& updater, const nlohmann::json& description);

// `signature` unless the description's signature text is the Base64 of a minisign signature by the
// updater's key that verifies over the bytes.
Status verify_update(const Updater& updater, const UpdateDescription& description, std::string_view bytes);

} // namespace kd::resume
