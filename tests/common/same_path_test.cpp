/*
 * Checks path comparison by text and the lookup of a build in a list, with tables of small cases.
 * Paths compare component by component: both slashes separate, and doubled or trailing separators
 * do not count, but letter case and a leading separator do.
 */
#include "common/build_list.h"
#include "common/same_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

TEST(SamePath, ComponentByComponent)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\Games\\L2", "C:\\Games\\L2", true},
        {"C:\\Games\\L2", "C:/Games/L2", true},
        {"C:\\Games\\\\L2\\", "C:\\Games\\L2", true},
        {"/games//l2/", "/games/l2", true},
        {"C:\\Games\\L2", "C:\\games\\L2", false},
        {"C:\\Games\\L2", "C:\\Games\\L3", false},
        {"C:\\Games\\L2", "C:\\Games", false},
        {"C:\\Games\\L2", "C:\\Games\\L2\\x", false},
        {"/games/l2", "games/l2", false},
        {"", "", true},
        {"", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_path(c.a, c.b), c.same);
        // The answer must not depend on the order of the arguments, so a path that is only the
        // start of the other is refused both ways.
        EXPECT_EQ(same_path(c.b, c.a), c.same);
    }
}

TEST(SamePath, WithinAFolder)
{
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    };
    // A folder is not within itself. "/tmp/kdx/app" begins with the characters of "/tmp/kd", but
    // its second component is "kdx", so a plain prefix test would be wrong.
    const Case cases[] = {
        {"/tmp/kd/KD-upgrade-smoke-1/app", "/tmp/kd", true},
        {"/tmp/kd//x/", "/tmp/kd/", true},
        {"C:\\Temp\\x.exe", "C:/Temp", true},
        {"/tmp/kd", "/tmp/kd", false},
        {"/tmp/kdx/app", "/tmp/kd", false},
        {"/tmp", "/tmp/kd", false},
        {"tmp/kd/app", "/tmp/kd", false},
        {"/anything", "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.folder);
        EXPECT_EQ(path_within(c.path, c.folder), c.within);
    }
}

TEST(BuildList, BothFieldsMustMatchOneElement)
{
    struct Build {
        std::uint64_t size;
        std::string sha256;
    };
    const std::vector<Build> known = {{100, "aa"}, {200, "bb"}};
    EXPECT_TRUE(build_in_list(Build{200, "bb"}, known));
    EXPECT_FALSE(build_in_list(Build{100, "bb"}, known)) << "fields of two different elements";
    // The digest is compared exactly, so upper-case hex does not match.
    EXPECT_FALSE(build_in_list(Build{200, "BB"}, known));
    EXPECT_FALSE(build_in_list(Build{100, "aa"}, std::vector<Build>{}));
}

} // namespace
} // namespace kd
