#include "main/app_context.h"

#include "common/text_keys.h"
#include "common/url.h"
#include "main/asset_store.h"
#include "main/content_policy.h"
#include "main/content_type.h"

namespace kd::app {

namespace {

constexpr std::string_view page = "/index.html";

// The entry that answers the path: the path itself, as a page, as a folder's page, else the page.
const AssetEntry* answering_entry(const AssetTable& table, std::string_view request_path)
{
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty()) path = "index.html";
    if (!path.starts_with('/')) path.insert(0, "/");
    for (const auto& candidate : {path, path + ".html", path + "/index.html"})
        if (const auto* entry = find_asset(table, candidate)) return entry;
    return find_asset(table, page);
}

} // namespace

Result<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path)
{
    const auto& table = context.assets;
    const auto* entry = answering_entry(table, request_path);
    if (!entry) return fail(keys::assetMissing, std::string(request_path));
    auto bytes = decode_asset(table, *entry);
    if (!bytes) return std::move(bytes).error();

    AssetResponse response;
    response.content_type = std::string(content_type_of(entry->key, *bytes));
    if (entry->key.ends_with(".html")) {
        std::vector<std::string> sources = table.global_digests;
        if (const auto inline_scripts = table.page_digests.find(entry->key); inline_scripts != table.page_digests.end())
            sources.insert(sources.end(), inline_scripts->second.begin(), inline_scripts->second.end());
        response.content_security_policy = with_script_sources(context.content_security_policy, sources);
    }
    response.bytes = std::move(*bytes);
    return response;
}

} // namespace kd::app
