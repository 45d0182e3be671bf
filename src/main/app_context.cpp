#include "main/app_context.h"

#include "main/content_policy.h"

namespace kd::app {

Result<AppContext> build_app_context(const AssetTable& table)
{
    return build_app_context(table, build_data());
}

Result<AppContext> build_app_context(const AssetTable& table, const BuildData& data)
{
    auto version = version_parse(program_version);
    if (!version) return version.error();
    return AppContext{
        .product_name = std::string(product_name),
        .version = *version,
        .identifier = std::string(app_identifier),
        .content_security_policy = content_policy(data.site_base),
        .frontend_dist = "../dist",
        .bundle_icon = "icons/icon.ico",
        .updater = {.public_key = data.launcher_package_key, .require_signature = true},
        .package = {.name = std::string(product_name),
                    .version = *version,
                    .authors = std::string(product_name),
                    .description = "Kestrova Drulk Launcher",
                    .package_name = "kestrova-drulk"},
        .assets = table,
        .permission_manifests = {"window", "webview", "app", "event", "path", "image", "resources", "menu", "tray",
                                 "updater"},
        .permissions = {},
    };
}

} // namespace kd::app
