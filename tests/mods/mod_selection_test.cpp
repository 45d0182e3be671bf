/*
 * Tests how selected mods are checked against each other and against the game's catalog. Two
 * helpers read loosely typed entries and pass over values of the wrong kind instead of failing.
 * check_mod_selection refuses a selection for its release window, requirements, conflicts or
 * claimed paths, and on success writes the mods' files over the matching catalog entries. It
 * changes the catalog in place, so each check here starts from a new one.
 */
#include "mods/mod_selection.h"

#include "common/text_keys.h"
#include "support/mod_signing.h"

#include <gtest/gtest.h>

namespace kd::mods {
namespace {

using json::Value;

TEST(StringListOf, KeepsOnlyValidIds)
{
    // Order and repeats are kept: "a" stays twice, while the number, the null, "B" and "-x" drop
    // out. A lone string where a list is expected gives an empty list.
    const Value entry = Value::parse(R"({"requires": ["a", 1, "B", "-x", "b-2", null, "a"], "conflicts": "a"})");
    EXPECT_EQ(string_list_of(entry, "requires"), (std::vector<std::string>{"a", "b-2", "a"}));
    EXPECT_TRUE(string_list_of(entry, "conflicts").empty());
    EXPECT_TRUE(string_list_of(entry, "missing").empty());
    EXPECT_TRUE(string_list_of(Value::array({"a"}), "requires").empty());
}

TEST(ModReleaseInRange, UsesOnlyUnsignedBounds)
{
    struct Case {
        const char* entry;
        std::uint64_t release;
        bool fits;
    };
    // A bound counts when it parsed as an unsigned integer. Other values leave that side open, so
    // a min of 9.0 lets release 1 through. Both bounds are inclusive, and a max of 0 means no
    // upper limit.
    const Case cases[] = {
        {R"({})", 0, true},
        {R"({"max": 0})", 99, true},
        {R"({"min": 3})", 2, false},
        {R"({"min": 3})", 3, true},
        {R"({"max": 5})", 5, true},
        {R"({"max": 5})", 6, false},
        {R"({"min": 3, "max": 5})", 4, true},
        {R"({"min": "9"})", 1, true},
        {R"({"min": -1})", 0, true},
        {R"({"min": 9.0})", 1, true},
        {R"({"max": 1.5})", 9, true},
        {R"({"max": true})", 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " at " + std::to_string(c.release));
        auto entry = json::parse_strict(c.entry, keys::badMod);
        ASSERT_TRUE(entry.ok());
        EXPECT_EQ(mod_release_in_range(*entry, c.release), c.fits);
    }
}

updater::Catalog game_catalog()
{
    updater::Catalog catalog;
    // The release that the windows are tested against: 5 to 5 fits, from 6 is too early and up to
    // 4 is too late.
    catalog.sequence = 5;
    catalog.files = {
        {"Textures/Sky.utx", 10, std::string(64, '1'), "base"},
        {"music/theme.ogg", 20, std::string(64, '2'), "patch"},
        {"system/font.ttf", 30, std::string(64, '3'), "base"},
    };
    return catalog;
}

ModPackage package(std::string id, std::vector<std::string> paths)
{
    std::vector<game::Entry> files;
    // The id doubles as file content, so it must keep its text until the loop is done.
    for (auto& path : paths)
        files.push_back(test::mod_file(std::move(path), id));
    return test::mod_package(std::move(id), 1, std::move(files));
}

TEST(CheckModSelection, DecidesFitAndOverlaysFiles)
{
    auto window = [](std::uint64_t min, std::uint64_t max) {
        auto p = package("a", {"textures/sky.utx"});
        p.min_release = min;
        p.max_release = max;
        return p;
    };
    auto with = [](ModPackage p, std::vector<std::string> required, std::vector<std::string> conflicts) {
        p.required = std::move(required);
        p.conflicts = std::move(conflicts);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<ModPackage> packages;
        TextKey key; // empty: fits
    };
    // A mod may require itself, but one that lists itself as a conflict is refused. Paths are
    // compared without regard to case, so music/theme.ogg and music/Theme.ogg are one file claimed
    // twice, even within one mod.
    const Case cases[] = {
        {"nothing selected", {}, {}},
        {"release inside the window", {window(5, 5)}, {}},
        {"no upper bound", {window(1, 0)}, {}},
        {"release below the window", {window(6, 0)}, keys::modVersion},
        {"release above the window", {window(1, 4)}, keys::modVersion},
        {"requirement selected", {with(package("a", {}), {"b"}, {}), package("b", {})}, {}},
        {"requirement missing", {with(package("a", {}), {"b"}, {})}, keys::modConflict},
        {"requiring itself", {with(package("a", {}), {"a"}, {})}, {}},
        {"conflict selected", {package("a", {}), with(package("b", {}), {}, {"a"})}, keys::modConflict},
        {"conflict not selected", {with(package("a", {}), {}, {"b"})}, {}},
        {"conflicting with itself", {with(package("a", {}), {}, {"a"})}, keys::modConflict},
        {"two mods claim one file", {package("a", {"music/theme.ogg"}), package("b", {"MUSIC/theme.ogg"})}, keys::modConflict},
        {"one mod claims a file twice", {package("a", {"music/theme.ogg", "music/Theme.ogg"})}, keys::modConflict},
        {"file outside the catalog", {package("a", {"textures/other.utx"})}, keys::modVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto catalog = game_catalog();
        auto status = check_mod_selection(catalog, c.packages);
        EXPECT_EQ(status.key(), c.key);
    }
}

TEST(CheckModSelection, KeepsTheCatalogsPathText)
{
    auto catalog = game_catalog();
    const auto a = package("a", {"textures/SKY.UTX"});
    const auto b = package("b", {"system/font.ttf"});
    ASSERT_TRUE(check_mod_selection(catalog, {a, b}).ok());
    // A replaced entry keeps the catalog's spelling and place, takes size and digest from the mod
    // and gets the layer "mod". The unclaimed entry stays whole, its "patch" layer included.
    const std::vector<game::Entry> expected{
        {"Textures/Sky.utx", a.files[0].size, a.files[0].sha256, "mod"},
        game_catalog().files[1],
        {"system/font.ttf", b.files[0].size, b.files[0].sha256, "mod"},
    };
    EXPECT_EQ(catalog.files, expected);
}

} // namespace
} // namespace kd::mods
