#include "common/text_keys.h"
#include "common/version.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(Version, ParsesOnlyThePlainForm)
{
    EXPECT_EQ(*version_parse("1.0.3"), (Version{1, 0, 3}));
    EXPECT_EQ(*version_parse("2.10.0"), (Version{2, 10, 0}));
    EXPECT_EQ(*version_parse("4294967295.0.0"), (Version{4294967295u, 0, 0}));
    for (const char* bad : {"1.0", "1.0.3.4", "1.02.3", "+1.0.3", "1.0.3-beta", "1..3", "", "1.0.", ".1.0",
             "4294967296.0.0", "01.0.0", "1.0. 3", "1.0.-3", "99999999999.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(version_parse(bad).key(), keys::version);
    }
}

TEST(Version, ComparesNumbersInOrder)
{
    EXPECT_LT(*version_parse("1.0.3"), *version_parse("1.0.10"));
    EXPECT_LT(*version_parse("1.9.9"), *version_parse("2.0.0"));
    EXPECT_EQ(running_version(), (Version{1, 0, 3}));
}

} // namespace
} // namespace kd
