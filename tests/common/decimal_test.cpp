/*
 * Runs parse_decimal_u64 over a table of texts and compares the result with an optional, where
 * nullopt means that the whole text must be refused.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(Decimal, PlusAndDigitsWithin64Bits)
{
    struct Case {
        std::string_view text;
        // The largest value is 2^64 - 1; the next integer must give nullopt, not wrap to 0.
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"+18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"1+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal_u64(c.text), c.value);
    }
}

} // namespace
} // namespace kd
