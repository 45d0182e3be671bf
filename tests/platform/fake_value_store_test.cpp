/*
 * Checks that the in-memory value store of the fake platform gives the status codes other tests
 * rely on, and that a test can force a status for chosen operations.
 */
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace kd::platform {
namespace {

using namespace std::string_literals;

const std::u16string key = u"Software\\Kestrova Drulk\\Client\\UI\\Language";

// Status 3 means the key does not exist, 2 that the key exists without that value. Deleting the
// last value therefore changes the answer to 2, not back to 3.
TEST(FakeValueStore, AnswersLikeTheRealStore)
{
    Platform& platform = current();
    StoredValue out;
    EXPECT_EQ(platform.get_value(key, u"Lang", out), 3u);
    EXPECT_EQ(platform.delete_value(key, u"Lang"), 3u);
    ASSERT_EQ(platform.set_value(key, u"Lang", {ValueType::other, u"uk\0"s}), 0u);
    ASSERT_EQ(platform.get_value(u"software\\KESTROVA drulk\\client\\ui\\language", u"lang", out), 0u);
    EXPECT_EQ(out.type, ValueType::other);
    EXPECT_EQ(out.text, u"uk\0"s);
    EXPECT_EQ(platform.get_value(key, u"Other", out), 2u);
    EXPECT_EQ(platform.delete_value(key, u"LANG"), 0u);
    EXPECT_EQ(platform.get_value(key, u"Lang", out), 2u) << "the key stays";
}

TEST(FakeValueStore, ForcesStatusesForAsManyCallsAsAsked)
{
    auto& values = fake().values();
    // Two calls return 5, then the third reaches the store and succeeds.
    values.force_status(ValueOperation::set, 5, 2);
    const StoredValue value{ValueType::string, u"en"};
    EXPECT_EQ(current().set_value(key, u"Lang", value), 5u);
    EXPECT_EQ(current().set_value(key, u"Lang", value), 5u);
    EXPECT_EQ(current().set_value(key, u"Lang", value), 0u);
    // A count of 0 sets no limit, so the status holds until reset.
    values.force_status(ValueOperation::get, 234, 0);
    StoredValue out;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(current().get_value(key, u"Lang", out), 234u);
    // Calls answered with a forced status are counted too.
    EXPECT_EQ(values.calls(ValueOperation::set), 3u);
    EXPECT_EQ(values.calls(ValueOperation::get), 3u);

    fake().reset();
    EXPECT_EQ(current().get_value(key, u"Lang", out), 3u) << "reset empties the store and clears what was forced";
}

} // namespace
} // namespace kd::platform
