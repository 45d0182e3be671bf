#pragma once

// Writes catalog texts in the form the built-in ones take: compact JSON, the catalog's keys in the
// order product, schema, channel, sequence, created, expires, files and each entry's in the order
// path, layer, size, sha256. Shared by the build-data generator and the tests' signing helpers;
// header-only so that it needs nothing the generator cannot link.
//
// Entry types are any record with `path`, `layer`, `sha256` (text) and `size` (unsigned) members.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kd::tools {

struct CatalogHeader {
    std::string product = "kestrova-drulk-c4";
    std::uint32_t schema = 1;
    std::string channel = "stable";
    std::uint64_t sequence = 3;
    std::uint64_t created = 0;
    std::uint64_t expires = 0;
};

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are.
inline std::string json_string(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

template<typename E>
std::string entry_text(const E& entry)
{
    return "{\"path\":" + json_string(entry.path) + ",\"layer\":" + json_string(entry.layer)
        + ",\"size\":" + std::to_string(entry.size) + ",\"sha256\":" + json_string(entry.sha256) + "}";
}

template<typename E>
std::string entries_text(const std::vector<E>& entries)
{
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            out += ',';
        out += entry_text(entries[i]);
    }
    return out + "]";
}

template<typename E>
std::string catalog_text(const CatalogHeader& header, const std::vector<E>& files)
{
    return "{\"product\":" + json_string(header.product) + ",\"schema\":" + std::to_string(header.schema)
        + ",\"channel\":" + json_string(header.channel) + ",\"sequence\":" + std::to_string(header.sequence)
        + ",\"created\":" + std::to_string(header.created) + ",\"expires\":" + std::to_string(header.expires)
        + ",\"files\":" + entries_text(files) + "}";
}

} // namespace kd::tools
