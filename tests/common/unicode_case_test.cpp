#include "common/unicode_case.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(UnicodeCase, FullLowercaseBeyondAscii)
{
    struct Case {
        const char* name;
        std::string input;
        std::string lower;
    };
    const Case cases[] = {
        {"ascii", "System/L2.EXE", "system/l2.exe"},
        {"dotted capital I grows", "\xC4\xB0", "i\xCC\x87"},
        {"dotless i unchanged", "\xC4\xB1", "\xC4\xB1"},
        {"plain I in root locale", "I", "i"},
        {"greek with final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"cyrillic", "\xD0\x9A\xD0\x98\xD0\x87\xD0\x92", "\xD0\xBA\xD0\xB8\xD1\x97\xD0\xB2"},
        {"fullwidth latin", "\xEF\xBC\xA1", "\xEF\xBD\x81"},
        {"deseret beyond the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"ill-formed input", "A\xFF", "a\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lower_unicode(c.input), c.lower);
    }
}

TEST(UnicodeCase, LongTextOfGrowingCharacters)
{
    std::string input, expected;
    for (int i = 0; i < 5000; ++i) {
        input += "\xC4\xB0";
        expected += "i\xCC\x87";
    }
    EXPECT_EQ(lower_unicode(input), expected);
}

} // namespace
} // namespace kd
