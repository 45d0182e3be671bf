/*
 * Checks that a Result hands on either its value or its error key and detail, also through a
 * caller that returns Status.
 */
#include "common/result.h"
#include "common/text_keys.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

Result<int> half(int n)
{
    if (n % 2)
        return fail(keys::integrity, "odd");
    return n / 2;
}

Status quarter(int n, int& out)
{
    auto h = half(n);
    if (!h)
        return std::move(h).error();
    auto q = half(*h);
    KD_TRY(q);
    out = *q;
    return {};
}

TEST(Result, CarriesValueOrKeyAndPropagates)
{
    int out = 0;
    EXPECT_TRUE(quarter(8, out));
    EXPECT_EQ(out, 2);
    // 6 halves to 3, so the second half() fails and KD_TRY returns its error.
    auto odd = quarter(6, out);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.key(), "integrity");
    EXPECT_EQ(odd.error().detail, "odd");
    EXPECT_EQ(half(3).value_or(-1), -1);
}

} // namespace
} // namespace kd
