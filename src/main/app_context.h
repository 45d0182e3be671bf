#pragma once

#include "common/build_data.h"
#include "common/result.h"
#include "common/version.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The application context: the program's identity, the page's content security policy, the command
// admission tables and the embedded front end. Built once at start-up, read-only afterwards, so asset
// requests and admissions from the web view's threads need no lock.
namespace kd::app {

// One file of the embedded front end: its URL path and where its Brotli stream lies in the blob.
struct AssetEntry {
    std::string_view key;
    std::uint64_t offset = 0;
    std::uint64_t stored_size = 0;
    std::uint64_t size = 0;
    std::string_view sha256; // of the file, 64 lowercase hexadecimal digits
};

struct AssetTable {
    std::span<const AssetEntry> entries; // sorted by key
    std::span<const unsigned char> blob;
    std::vector<std::string> global_digests;                                 // the bundle digest
    std::map<std::string, std::vector<std::string>, std::less<>> page_digests; // inline scripts per page
};

// The table generated at build time from the built front end.
const AssetTable& embedded_asset_table();

// The self-update plugin's entry: the key that verifies launcher packages (the Base64 text of a
// minisign public key file) and whether a release without a signature is refused.
struct UpdaterSettings {
    std::string public_key;
    bool require_signature = true;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// What the page is granted beyond the program's own commands. The program grants nothing.
struct ResolvedPermissions {
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct AppContext {
    std::string product_name;
    Version version;
    std::string identifier;
    std::string content_security_policy;
    std::string frontend_dist; // where the embedded front end was built, relative to the configuration
    std::string bundle_icon;
    UpdaterSettings updater;
    PackageInfo package;
    AssetTable assets;
    // The facilities of the shell whose commands exist only behind a grant: its core facilities and
    // the self-update plugin. A command of one of them is named "<facility>:<command>".
    std::vector<std::string> permission_manifests;
    ResolvedPermissions permissions;
};

// The context of this build, its settings taken from the build data.
Result<AppContext> build_app_context(const AssetTable& table);
Result<AppContext> build_app_context(const AssetTable& table, const BuildData& data);

// What the page's own scheme answers for one request.
struct AssetResponse {
    std::string bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy; // HTML only
};

Result<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path);

// Whether the page may call the command of that name.
bool admit_command(const AppContext& context, std::string_view name);

} // namespace kd::app
