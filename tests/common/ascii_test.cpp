/*
 * Checks that case folding touches A to Z alone, both in the comparison and in the lowering
 * function.
 */
#include "common/ascii.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(Ascii, OnlyTheAsciiLettersFold)
{
    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // '@' and '[' sit just outside A to Z, and adding 32 to them gives '`' and '{', so a range
    // wrong by one would make those pairs equal.
    const Case cases[] = {
        {"letters", "System/L2.EXE", "system/l2.exe", true},
        {"empty", "", "", true},
        {"different length", "abc", "abcd", false},
        {"@ is not a capital of `", "@", "`", false},
        {"[ is not a capital of {", "[", "{", false},
        {"UTF-8 capitals stay apart", "\xC3\x89", "\xC3\xA9", false}, // É and é
        {"bytes above 0x7F compare as bytes", "\xC3\x89", "\xC3\x89", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
        // The swapped call catches folding applied to one argument only.
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal);
    }
    EXPECT_EQ(ascii_lower("SysTextures/Crest.UTX \xC3\x89@[Z"), "systextures/crest.utx \xC3\x89@[z");
}

} // namespace
} // namespace kd
