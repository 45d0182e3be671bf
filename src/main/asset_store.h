#pragma once

#include "common/result.h"
#include "main/app_context.h"

#include <string>
#include <string_view>

// The embedded files: exact-match lookup in the sorted table and decoding of one stored stream.
namespace kd::app {

// The entry whose key is exactly `key`, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The file of the entry, decoded into a fresh copy. Fails with `assetCorrupt` when the stream does not
// decode to exactly the recorded size or lies outside the blob.
Result<std::string> decode_asset(const AssetTable& table, const AssetEntry& entry);

} // namespace kd::app
