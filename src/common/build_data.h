#pragma once

#include <array>
#include <cstdint>
#include <string>

// Settings and data that come with the build. One provider for the whole process; tests replace it
// before any thread starts. A plain record: fields are added as modules need them.
namespace kd {

struct BuildData {
    // SHA-256 of the expected system/L2.exe, 64 lowercase hexadecimal digits (the `system/L2.exe`
    // entry of the built-in initial-file list).
    std::string game_exe_sha256;
    // Base address of the default update host: https, path /updates, no trailing separator. The
    // default host cannot resolve, so a build that sets no host never reaches anybody.
    std::string default_update_server = "https://updates.kestrova.invalid/updates";

    // Ed25519 public key that verifies the catalogs of both formats (built-in and from the update
    // host), the built-in initial-file list and the mod packages.
    std::array<std::uint8_t, 32> catalog_public_key{};
    // The built-in first-format catalog, exact bytes, and its 64-byte signature. Its sequence is the
    // rollback floor; it is the catalog used offline.
    std::string builtin_catalog;
    std::string builtin_catalog_signature;
    // The built-in initial-layer list (a JSON array of entries), exact bytes, and its signature.
    std::string builtin_initial_list;
    std::string builtin_initial_signature;
    // The catalog digest (64 lowercase hexadecimal digits) whose release files lie directly below the
    // default update host's base instead of in a releases/ folder.
    std::string base_release_digest;
    // Base address of the web site, no trailing separator.
    std::string site_base = "https://www.kestrova.invalid";
    // The built-in copy of systextures/crest.utx (673 bytes).
    std::string crest_texture;

    // Ed25519 public key of the launcher's release documents, 64 hexadecimal digits. A build constant:
    // a text that is not a valid key is a fault of the build.
    std::string release_public_key_hex;
    // The key of the self-update plugin: the Base64 text of a minisign public key file (its comment
    // line and key line), which verifies launcher packages.
    std::string launcher_package_key;
    // Origin of the launcher's own files (<origin>/launcher/current.json and the packages), no trailing
    // separator; empty: the origin of the default update host.
    std::string launcher_update_base;
    // The table of the launcher's own earlier published builds, one "version size sha256" line each,
    // separated by "\n". Empty: this launcher has no earlier builds yet.
    std::string previous_builds_table;
};

// The data made at build time (tools/gen_build_data.cpp): development data, or the operator's.
BuildData generated_build_data();

const BuildData& build_data();

// Replaces the build data of the process. Only before any thread that reads it starts (tests).
void replace_build_data(BuildData data);

} // namespace kd
