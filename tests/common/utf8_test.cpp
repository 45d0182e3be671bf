/*
 * Runs tables of byte strings through the UTF-8 helpers and compares the results exactly. The
 * first test ties validation to lossy repair, the second covers trimming, the third conversion in
 * both directions. Non-ASCII input is written as byte escapes, so the expectations do not depend
 * on the encoding of the source file.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndLossyReplacementPerMaximalSubpart)
{
    struct Case {
        const char* name;
        std::string input;
        std::string lossy; // equals input exactly when input is valid
    };
    // A cut-off but so far correct prefix counts as one part: E2 82 before x gives one U+FFFD. ED
    // A0 80 already fails at its second byte, so each of the three bytes is replaced on its own.
    const Case cases[] = {
        {"ascii", "plain", "plain"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
        {"overlong two bytes", "\xC0\xAF", fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated sequence is one part", "\xE2\x82" "x", fffd + "x"},
        {"truncated at end", "ok\xF0\x9F\x98", "ok" + fffd},
        {"invalid lead bytes", "\xF5\xFF", fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_valid(c.input), c.input == c.lossy);
        EXPECT_EQ(utf8_lossy(c.input), c.lossy);
        // Repaired text must itself pass validation, whatever went in.
        EXPECT_TRUE(utf8_valid(utf8_lossy(c.input)));
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        const char* name;
        std::string input;
        std::string trimmed;
    };
    const Case cases[] = {
        {"nothing to trim", "https://a/b", "https://a/b"},
        {"ascii space and tab", " \t https://a/b\r\n", "https://a/b"},
        {"no-break and ideographic space", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x"},
        {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
        {"inner space kept", " a b ", "a b"},
        {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"all white space", " \xE2\x80\x80\t", ""},
        {"empty", "", ""},
        {"ill-formed byte kept", " \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_whitespace(c.input), c.trimmed);
    }
}

TEST(Utf8, ConvertsToAndFromUtf16)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(utf8_to_utf16(text), wide);
    EXPECT_EQ(utf16_to_utf8(wide), text);
    // Ill-formed input on either side comes out as U+FFFD.
    EXPECT_EQ(utf8_to_utf16("x\xFFy"), u"x\uFFFDy");
    // D800 lacks a following low surrogate and DC00 a preceding high one. They are given as
    // numbers because a universal character name cannot denote a surrogate.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone, 4)), "x" + fffd + "y" + fffd);
}

} // namespace
} // namespace kd
