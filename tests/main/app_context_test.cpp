/*
 * Builds an application context from the embedded asset table and a set of build data, compares it
 * field by field, then asks admit_command about names against it. Most tests pass fixed build data
 * from site_data, so the expected strings do not depend on the build; one leaves the argument out
 * to reach the default. Each test builds its own context, which is why the last one can edit the
 * permission lists without touching the others. A failed build has no context to read, so ok() is
 * asserted before the first dereference.
 */
#include "main/app_context.h"

#include <gtest/gtest.h>

namespace kd::app {
namespace {

using namespace std::string_view_literals;

BuildData site_data(std::string site)
{
    BuildData data;
    data.site_base = std::move(site);
    data.launcher_package_key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=";
    return data;
}

TEST(AppContext, CarriesTheProgramsIdentityAndSettings)
{
    const auto& table = embedded_asset_table();
    const auto context = build_app_context(table, site_data("https://www.example.test"));
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(context->product_name, "Kestrova Drulk");
    EXPECT_EQ(context->version, (Version{1, 0, 3}));
    EXPECT_EQ(context->identifier, "com.kestrova.drulk.launcher");
    // The parts count 4 + 9 + 6 + 8 = 27 characters, dots included.
    EXPECT_EQ(context->identifier.size(), 27u);
    EXPECT_EQ(context->frontend_dist, "../dist");
    EXPECT_EQ(context->bundle_icon, "icons/icon.ico");
    EXPECT_EQ(context->updater.public_key, "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=");
    EXPECT_TRUE(context->updater.require_signature);
    EXPECT_EQ(context->package.name, "Kestrova Drulk");
    EXPECT_EQ(context->package.version, (Version{1, 0, 3}));
    EXPECT_EQ(context->package.authors, "Kestrova Drulk");
    EXPECT_EQ(context->package.description, "Kestrova Drulk Launcher");
    EXPECT_EQ(context->package.package_name, "kestrova-drulk");
    // With both lists empty, a facility's command has no grant and is refused; the last test fills
    // them to show the difference.
    EXPECT_TRUE(context->permissions.allowed_commands.empty());
    EXPECT_TRUE(context->permissions.denied_commands.empty());
    // The table is taken as it is: the same stored bytes, no copy of the blob.
    EXPECT_EQ(context->assets.entries.data(), table.entries.data());
    EXPECT_EQ(context->assets.blob.data(), table.blob.data());
    EXPECT_EQ(context->assets.global_digests, table.global_digests);
}

TEST(AppContext, PolicyNamesTheSiteFoldersOfThisBuild)
{
    const auto context = build_app_context(embedded_asset_table(), site_data("http://127.0.0.1:8443"));
    ASSERT_TRUE(context.ok());
    // The policy is compared as one string, so the order of directives and sources counts too. The
    // site base, port included, stands before three folders; each ends in "/", which in a content
    // security policy covers everything below that folder.
    EXPECT_EQ(context->content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "img-src 'self' data: blob: http://127.0.0.1:8443/uploads/news/covers/ "
              "http://127.0.0.1:8443/uploads/launcher/ http://127.0.0.1:8443/launcher/mods/images/; "
              "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
              "form-action 'none'; frame-src 'none'");
}

TEST(AppContext, DefaultsToTheBuildData)
{
    const auto context = build_app_context(embedded_asset_table());
    ASSERT_TRUE(context.ok());
    // The spaces around the text make it match one whole source and not part of a longer one. This
    // folder is the second of three, so it has a space on both sides.
    EXPECT_NE(context->content_security_policy.find(" " + build_data().site_base + "/uploads/launcher/ "),
              std::string::npos);
    EXPECT_EQ(context->updater.public_key, build_data().launcher_package_key);
}

TEST(CommandAdmission, RefusesTheShellsFacilitiesAndAdmitsTheProgramsCommands)
{
    const auto context = build_app_context(embedded_asset_table(), site_data("https://www.example.test"));
    ASSERT_TRUE(context.ok());
    // The part before the colon decides: "updater:" is refused although no command follows it.
    for (const auto name : {"window:close"sv, "window:set_title"sv, "webview:print"sv, "app:exit"sv, "event:listen"sv,
                            "event:emit"sv, "path:resolve_directory"sv, "image:from_bytes"sv, "resources:close"sv,
                            "menu:new"sv, "tray:set_icon"sv, "updater:check"sv, "updater:download_and_install"sv,
                            "updater:"sv})
        EXPECT_FALSE(admit_command(*context, name)) << name;
    // Going through the context's own list also covers a facility that is added to it later.
    for (const auto& facility : context->permission_manifests)
        EXPECT_FALSE(admit_command(*context, facility + ":anything")) << facility;
    // The program's own names pass; the command layer then answers only its 22 commands.
    for (const auto name : {"client_flow"sv, "window_action"sv, "tray_status"sv, "finish_test"sv, "no_such_command"sv,
                            "other:close"sv, "Window:close"sv, ""sv})
        EXPECT_TRUE(admit_command(*context, name)) << name;
}

TEST(CommandAdmission, AFacilitysCommandPassesOnlyWithAGrantNotDenied)
{
    auto context = build_app_context(embedded_asset_table(), site_data("https://www.example.test"));
    ASSERT_TRUE(context.ok());
    // "updater:check" stands in both lists to show that a denial outweighs a grant.
    // "window:minimize" stands in neither, so the grant for "window:close" does not spread to the
    // rest of its facility.
    context->permissions.allowed_commands = {"window:close", "updater:check"};
    context->permissions.denied_commands = {"updater:check"};
    EXPECT_TRUE(admit_command(*context, "window:close"));
    EXPECT_FALSE(admit_command(*context, "window:minimize"));
    EXPECT_FALSE(admit_command(*context, "updater:check"));
}

} // namespace
} // namespace kd::app
