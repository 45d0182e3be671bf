#pragma once

#include "common/result.h"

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
};

struct AssetTable {
    std::span<const AssetEntry> entries; // sorted by key
    std::span<const unsigned char> blob;
    std::vector<std::string> global_digests;                                 // the bundle digest
    std::map<std::string, std::vector<std::string>, std::less<>> page_digests; // inline scripts per page
};

// The table generated at build time from the built front end.
const AssetTable& embedded_asset_table();

struct AppContext {
    std::string product_name;
    std::string identifier;
    std::string content_security_policy;
    AssetTable assets;
};

Result<AppContext> build_app_context(const AssetTable& table);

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
