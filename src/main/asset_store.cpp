#include "main/asset_store.h"

#include "common/text_keys.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kd::app {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key)
{
    const auto found = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                        [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    if (found == table.entries.end() || found->key != key) return nullptr;
    return &*found;
}

Result<std::string> decode_asset(const AssetTable& table, const AssetEntry& entry)
{
    const std::string key(entry.key);
    if (entry.offset > table.blob.size() || entry.stored_size > table.blob.size() - entry.offset)
        return fail(keys::assetCorrupt, key + ": stream lies outside the blob");
    std::string bytes;
    bytes.resize(entry.size);
    std::size_t decoded = bytes.size();
    const auto result = BrotliDecoderDecompress(entry.stored_size, table.blob.data() + entry.offset, &decoded,
                                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return fail(keys::assetCorrupt, key + ": stream does not decode");
    if (decoded != entry.size)
        return fail(keys::assetCorrupt, key + ": decoded " + std::to_string(decoded) + " bytes, expected " +
                                            std::to_string(entry.size));
    return bytes;
}

} // namespace kd::app
