/*
 * Checks the comparison of two plans field by field, and the ordered comparison of string pairs. A
 * filled sample plan is copied, one field is altered, and the copy must then differ from the
 * sample.
 */
#include "flow/plan.h"

#include <gtest/gtest.h>

#include <functional>

namespace kd::flow {
namespace {

// Text and lists are filled and there are two components, so that clearing a digest or swapping
// the components makes a real difference.
Plan sample_plan()
{
    Plan plan;
    plan.catalog_digest = "c";
    plan.mods_digest = "m";
    plan.components = {{"system/a.dll", "aa"}, {"system/b.dll", "bb"}};
    plan.names = {"system/a.dll"};
    plan.missing = 1;
    plan.bytes = 10;
    plan.required_space = 20;
    plan.files = 2;
    return plan;
}

TEST(Plan, EveryFieldTakesPartInTheComparison)
{
    EXPECT_TRUE(same_plan(Plan{}, Plan{}));
    EXPECT_TRUE(same_plan(sample_plan(), sample_plan()));
    struct Case {
        const char* name;
        std::function<void(Plan&)> change;
    };
    // One changed field per row. A field newly added to Plan needs its own row, since nothing here
    // notices that one is absent.
    const Case cases[] = {
        {"catalog digest", [](Plan& p) { p.catalog_digest = "d"; }},
        {"mods digest", [](Plan& p) { p.mods_digest.clear(); }},
        {"component order", [](Plan& p) { std::swap(p.components[0], p.components[1]); }},
        {"component digest", [](Plan& p) { p.components[1].second = "bc"; }},
        {"names", [](Plan& p) { p.names.push_back("x"); }},
        {"missing", [](Plan& p) { p.missing = 2; }},
        {"changed", [](Plan& p) { p.changed = 1; }},
        {"bytes", [](Plan& p) { p.bytes = 11; }},
        {"required space", [](Plan& p) { p.required_space = 0; }},
        {"files", [](Plan& p) { p.files = 3; }},
        {"pending", [](Plan& p) { p.pending = true; }},
        {"initial", [](Plan& p) { p.initial = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plan changed = sample_plan();
        c.change(changed);
        // Asked both ways round, so a comparison that looks at one side only is caught.
        EXPECT_FALSE(same_plan(sample_plan(), changed));
        EXPECT_FALSE(same_plan(changed, sample_plan()));
    }
}

TEST(Plan, StringPairsInOrder)
{
    const std::vector<StringPair> ab = {{"a", "1"}, {"b", "2"}};
    EXPECT_TRUE(same_string_pairs(ab, ab));
    // Same pairs in another order: the comparison is by position, not as a set.
    EXPECT_FALSE(same_string_pairs(ab, {{"b", "2"}, {"a", "1"}}));
    EXPECT_FALSE(same_string_pairs(ab, {{"a", "1"}}));
    EXPECT_FALSE(same_string_pairs(ab, {{"a", "1"}, {"b", "3"}}));
    EXPECT_TRUE(same_string_pairs({}, {}));
}

} // namespace
} // namespace kd::flow
