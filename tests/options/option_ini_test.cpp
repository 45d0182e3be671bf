/*
 * Checks how requested option values become text and how that text is spliced into the bytes of an
 * INI file. Tables of literal input go through normalize_option_value and edit_option_ini, and the
 * output is compared byte for byte, so a change in spacing, line endings or encoding fails a row.
 * Edits put the requested value through the same normalisation, which is why a request for 1.0
 * lands in the file as 1. The last test covers the conversion between raw bytes and text in both
 * directions.
 */
#include "options/option_ini.h"

#include "common/text_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace kd::options {
namespace {

using namespace std::string_literals;

// An accepted value comes back in one canonical spelling: integers lose a plus sign and leading
// zeros, booleans become True or False, and decimals are written without an exponent. The key
// itself must match in letter case, so musicvolume is refused even with a value that MusicVolume
// accepts.
TEST(NormalizeOptionValue, FollowsEachKeysRule)
{
    struct Case {
        const char* key;
        const char* raw;
        const char* written; // nullptr: refused
    };
    // Puts the 5 in the 324th decimal place, which is 5e-324 written out. It is static and
    // declared before the table because a static row keeps its c_str() pointer; a temporary string
    // would leave that pointer dangling.
    static const std::string smallest_subnormal = "0." + std::string(323, '0') + "5";
    // Limits are tested in pairs: 640 and 16384 pass for GamePlayViewportX while 639 and 16385 are
    // refused, so both ends are inclusive. 4294967296 is 2^32, one more than an unsigned 32-bit
    // integer can hold, and must be refused rather than wrapped. Blanks around a value are refused
    // too, not trimmed.
    static const Case cases[] = {
        {"GamePlayViewportX", "640", "640"},
        {"GamePlayViewportX", "16384", "16384"},
        {"GamePlayViewportX", "639", nullptr},
        {"GamePlayViewportX", "16385", nullptr},
        {"GamePlayViewportX", "+1024", "1024"},
        {"GamePlayViewportX", "01024", "1024"},
        {"GamePlayViewportX", "+", nullptr},
        {"GamePlayViewportX", "", nullptr},
        {"GamePlayViewportX", "-800", nullptr},
        {"GamePlayViewportX", "++800", nullptr},
        {"GamePlayViewportX", " 800", nullptr},
        {"GamePlayViewportX", "800 ", nullptr},
        {"GamePlayViewportX", "1e3", nullptr},
        {"GamePlayViewportX", "4294967296", nullptr},
        {"GamePlayViewportX", "\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94", nullptr}, // full-width digits
        {"GamePlayViewportY", "480", "480"},
        {"GamePlayViewportY", "8640", "8640"},
        {"GamePlayViewportY", "8641", nullptr},
        {"TextureDetail", "007", nullptr},
        {"TextureDetail", "+2", "2"},
        {"TextureDetail", "0", "0"},
        {"ModelDetail", "1", "1"},
        {"ModelDetail", "2", nullptr},
        {"PawnShadow", "TRUE", "True"},
        {"StartupFullScreen", "fAlSe", "False"},
        {"RenderDeco", "true", "True"},
        {"UseTrilinear", "yes", nullptr},
        {"UseTrilinear", "true ", nullptr},
        {"UseTrilinear", "1", nullptr},
        {"SoundVolume", "1.0", "1"},
        {"SoundVolume", "1e-1", "0.1"},
        {"SoundVolume", "0.37", "0.37"},
        {"SoundVolume", "0", "0"},
        {"SoundVolume", "1E0", "1"},
        {"SoundVolume", "+0.5", "0.5"},
        {"SoundVolume", ".5", "0.5"},
        {"SoundVolume", "1e-5", "0.00001"},
        {"SoundVolume", "0.30000000000000004", "0.30000000000000004"},
        {"SoundVolume", "1e-7", "0.0000001"},
        // The smallest subnormal double: 323 zeros after the point, still no exponent.
        {"SoundVolume", "5e-324", smallest_subnormal.c_str()},
        {"MusicVolume", "1.5", nullptr},
        {"MusicVolume", "-0.1", nullptr},
        {"MusicVolume", "+-0.5", nullptr},
        {"MusicVolume", "NaN", nullptr},
        {"MusicVolume", "inf", nullptr},
        {"MusicVolume", " 0.5", nullptr},
        {"MusicVolume", "0,5", nullptr},
        {"MusicVolume", "0x1p-1", nullptr},
        {"musicvolume", "0.5", nullptr},
        {"Gamma", "1", nullptr},
    };
    for (const auto& c : cases) {
        // Every row shares the assertions below, so the trace is what tells which key and raw
        // value failed.
        SCOPED_TRACE(std::string(c.key) + " = '" + c.raw + "'");
        auto result = normalize_option_value(c.key, c.raw);
        if (c.written) {
            // ASSERT leaves the test on failure, which keeps the next line from dereferencing a
            // result that holds an error.
            ASSERT_TRUE(result.ok()) << result.error().detail;
            EXPECT_EQ(*result, c.written);
        } else {
            ASSERT_FALSE(result.ok());
            // An unknown key and a bad value give the same error key, so callers cannot tell them
            // apart by it.
            EXPECT_EQ(result.key(), keys::badPref);
        }
    }
}

// A replaced value changes only its own bytes, and an added key goes directly under its section
// header. A missing section is appended after one line ending: that makes a blank line if the text
// already ended with one, and otherwise merely closes the last line. Added lines use CR LF as soon
// as the input holds a single CR LF, else LF.
TEST(EditOptionIni, ChangesOnlyTheValuesAsked)
{
    struct Case {
        const char* name;
        std::string before;
        OptionMap changes;
        std::string after;
    };
    // In "gameplayviewportx = 1024 ; wide" only 1024 is exchanged, so the key's letter case, the
    // blanks and the comment stay. An empty value is filled in after the blanks that follow the
    // equals sign but before a comment or line end: "MusicVolume=  ; c" becomes "MusicVolume=
    // 0.37; c". A literal such as "\xBF" "a=1" is split because the letter a is a hex digit and
    // would otherwise join the escape.
    static const Case cases[] = {
        {"value replaced in place, letter case, blanks, comment and CR LF kept",
         "[VIDEO]\r\ngameplayviewportx = 1024 ; wide\r\nFoo=1\r\n", {{"GamePlayViewportX", "1600"}},
         "[VIDEO]\r\ngameplayviewportx = 1600 ; wide\r\nFoo=1\r\n"},
        {"missing section appended after a blank line", "[Video]\nModelDetail=1\n", {{"MusicVolume", "0.5"}},
         "[Video]\nModelDetail=1\n\n[Audio]\nMusicVolume=0.5\n"},
        {"missing key goes directly under its header", "[Audio]\r\nSoundVolume=1\r\n", {{"MusicVolume", "0.5"}},
         "[Audio]\r\nMusicVolume=0.5\r\nSoundVolume=1\r\n"},
        {"missing file", "", {{"PawnShadow", "TRUE"}}, "\n[Video]\nPawnShadow=True\n"},
        {"both sections, keys in table order", "",
         {{"MusicVolume", "0"}, {"GamePlayViewportY", "600"}, {"GamePlayViewportX", "800"}},
         "\n[Video]\nGamePlayViewportX=800\nGamePlayViewportY=600\n\n[Audio]\nMusicVolume=0\n"},
        {"byte-order mark and high bytes survive", "\xEF\xBB\xBF[Video]\n; caf\xE9\nTextureDetail=0 # \xFF\xFE\n",
         {{"TextureDetail", "+2"}}, "\xEF\xBB\xBF[Video]\n; caf\xE9\nTextureDetail=2 # \xFF\xFE\n"},
        {"high bytes in the key's own line", "[Audio]\nSoundVolume=0.1 ;\x80\x9F\xC3\n", {{"SoundVolume", "0.2"}},
         "[Audio]\nSoundVolume=0.2 ;\x80\x9F\xC3\n"},
        {"header as last line without ending", "[Audio]", {{"MusicVolume", "1.0"}}, "[Audio]\nMusicVolume=1\n"},
        {"header as last line, CR LF elsewhere", "x=1\r\n[Audio]", {{"MusicVolume", "1"}},
         "x=1\r\n[Audio]\r\nMusicVolume=1\r\n"},
        {"empty value before a comment", "[Audio]\nMusicVolume=  ; c\n", {{"MusicVolume", "0.37"}},
         "[Audio]\nMusicVolume=  0.37; c\n"},
        {"empty value before CR LF", "[Audio]\r\nMusicVolume=\r\nSoundVolume=1\r\n", {{"MusicVolume", "0.37"}},
         "[Audio]\r\nMusicVolume=0.37\r\nSoundVolume=1\r\n"},
        {"empty value with blanks before LF", "[Audio]\nMusicVolume= \t\nx\n", {{"MusicVolume", "0"}},
         "[Audio]\nMusicVolume= \t0\nx\n"},
        {"empty value on the last line", "[Audio]\nMusicVolume=", {{"MusicVolume", "0.5"}},
         "[Audio]\nMusicVolume=0.5"},
        {"empty value after vertical tab and form feed", "[Audio]\nMusicVolume=\v\f#c\n", {{"MusicVolume", "1"}},
         "[Audio]\nMusicVolume=\v\f1#c\n"},
        {"empty value never passes a lone CR", "[Audio]\nMusicVolume= \r", {{"MusicVolume", "1"}},
         "[Audio]\nMusicVolume= 1\r"},
        {"replaced and added under one header, LF file", "; top\n[audio] ; sound\n  soundvolume\t=\t0.25\t# old\n",
         {{"SoundVolume", "0.75"}, {"MusicVolume", "0"}},
         "; top\n[audio] ; sound\nMusicVolume=0\n  soundvolume\t=\t0.75\t# old\n"},
        {"only [Audio] present, [Video] appended at the end", "[Audio]\r\nMusicVolume=1\r\n",
         {{"MusicVolume", "0"}, {"UseTrilinear", "false"}},
         "[Audio]\r\nMusicVolume=0\r\n\r\n[Video]\r\nUseTrilinear=False\r\n"},
        {"last line without ending before an appended section", "[Other]\nx=1", {{"TextureDetail", "1"}},
         "[Other]\nx=1\n[Video]\nTextureDetail=1\n"},
        {"[Video] header last, [Audio] missing", "\xEF\xBB\xBF" "a=1\r\n[Video]",
         {{"MusicVolume", "0.5"}, {"ModelDetail", "0"}},
         "\xEF\xBB\xBF" "a=1\r\n[Video]\r\nModelDetail=0\r\n\r\n[Audio]\r\nMusicVolume=0.5\r\n"},
        {"commented key lines with = inside", "[Audio]\n; MusicVolume=0.1\n#SoundVolume=0.2\n", {{"MusicVolume", "0.3"}},
         "[Audio]\nMusicVolume=0.3\n; MusicVolume=0.1\n#SoundVolume=0.2\n"},
        {"high bytes in a key's line keep the key unknown", "[Video]\nModelDetail\xA0=0\n", {{"ModelDetail", "1"}},
         "[Video]\nModelDetail=1\nModelDetail\xA0=0\n"},
        {"mixed endings: one CR LF makes added lines CR LF", "[Video]\nA=1\r\n", {{"RenderDeco", "TRUE"}},
         "[Video]\nRenderDeco=True\r\nA=1\r\n"},
        {"key of another section is not ours", "[Sound]\nMusicVolume=0.2\n", {{"MusicVolume", "0.5"}},
         "[Sound]\nMusicVolume=0.2\n\n[Audio]\nMusicVolume=0.5\n"},
        {"commented-out line left alone", "[Video]\n#ModelDetail=0\n;ModelDetail=0\nModelDetail=0\n",
         {{"ModelDetail", "1"}}, "[Video]\n#ModelDetail=0\n;ModelDetail=0\nModelDetail=1\n"},
        {"key written before any section is not ours", "ModelDetail=0\n[Video]\n", {{"ModelDetail", "1"}},
         "ModelDetail=0\n[Video]\nModelDetail=1\n"},
        {"section ends at the next header", "[Video]\n[Other]\nModelDetail=0\n", {{"ModelDetail", "1"}},
         "[Video]\nModelDetail=1\n[Other]\nModelDetail=0\n"},
        {"value that normalises to itself", "[Audio]\nMusicVolume=1\n", {{"MusicVolume", "1.0"}},
         "[Audio]\nMusicVolume=1\n"},
        {"no changes", "\xEF\xBB\xBF[x]\r\n\r\n junk \n", {}, "\xEF\xBB\xBF[x]\r\n\r\n junk \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = edit_option_ini(c.before, c.changes);
        // Prints the error key and detail, since a refusal here gives no bytes to compare.
        ASSERT_TRUE(result.ok()) << result.error().key << " " << result.error().detail;
        EXPECT_EQ(result->bytes, c.after);
    }
}

// Faults in the file give badIni and faults in the requested changes give badPref. The badIni rows
// ask for no changes, so the file is checked even when there is nothing to edit.
TEST(EditOptionIni, RefusesWhatItCannotEditSafely)
{
    struct Case {
        const char* name;
        // Has to be a std::string: one row holds a NUL byte, and a plain C string would end there
        // and hide it from the parser.
        std::string bytes;
        OptionMap changes;
        TextKey key;
    };
    // Duplicates are found regardless of letter case, and an empty value still counts as an
    // occurrence. The lower-case musicvolume row is refused although the file spells the key the
    // same way, because case is ignored for keys in the file but not for keys in the changes.
    static const Case cases[] = {
        {"a section twice", "[Video]\n[Audio]\n[ video ]\n[video]\n", {}, keys::badIni},
        {"a known key twice", "[Video]\nModelDetail=0\nmodeldetail = 1\n", {}, keys::badIni},
        {"a known key twice, one of them empty", "[Audio]\nMusicVolume=\nMusicVolume=1\n", {}, keys::badIni},
        {"a NUL byte", "[Video]\nModelDetail=0\n\0"s, {}, keys::badIni},
        {"over 512 KiB", std::string(max_option_ini_bytes + 1, ' '), {}, keys::badIni},
        {"change key in lower case", "[Audio]\nmusicvolume=1\n", {{"musicvolume", "0.5"}}, keys::badPref},
        {"unknown change key", "", {{"Gamma", "1"}}, keys::badPref},
        {"refused value for a key in the file", "[Audio]\nMusicVolume=1\n", {{"MusicVolume", "1.5"}}, keys::badPref},
        {"refused value for a key to add", "", {{"PawnShadow", "yes"}}, keys::badPref},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = edit_option_ini(c.bytes, c.changes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.key(), c.key);
    }
    // The size limit is inclusive: exactly max_option_ini_bytes passes, while the row above with
    // one byte more is refused. It also shows that a file of nothing but blanks, without section
    // or key, is valid.
    EXPECT_TRUE(edit_option_ini(std::string(max_option_ini_bytes, ' '), {}).ok());
}

// The reported fields hold the values from before the edit: ModelDetail is reported as 1 while the
// new bytes carry 0. Names are reported in their canonical spelling, whatever the letter case in
// the file.
TEST(EditOptionIni, ReportsTrimmedFieldsAsText)
{
    // Trimming is ASCII white space only (space, tab, CR, LF, VT, FF): the Latin-1 no-break space A0
    // and the next-line character 85 stay part of a value.
    const std::string bytes = "[video]\r\n\v\fmodeldetail\t=\v1\f ; x\r\nTEXTUREDETAIL=\xA0"
                              "2\x85\r\nPawnShadow=\r\n[Audio]\nMusicVolume = caf\xE9\n";
    auto result = edit_option_ini(bytes, {{"ModelDetail", "0"}});
    ASSERT_TRUE(result.ok());
    // Each high byte becomes the code point of the same number, encoded as UTF-8: E9 turns into C3
    // A9 and 85 into C2 85. An empty value is reported as an empty string, not left out. The
    // literals are split before the 2 because it would otherwise be read as part of the hex
    // escape.
    const OptionMap expected{
        {"ModelDetail", "1"},
        {"MusicVolume", "caf\xC3\xA9"},
        {"PawnShadow", ""},
        {"TextureDetail", "\xC2\xA0"
                          "2\xC2\x85"},
    };
    EXPECT_EQ(result->fields, expected);
    // The vertical tab and form feed around the value are trimmed for the report but must survive
    // in the bytes, as only the digit between them is replaced.
    EXPECT_EQ(result->bytes, "[video]\r\n\v\fmodeldetail\t=\v0\f ; x\r\nTEXTUREDETAIL=\xA0"
                             "2\x85\r\nPawnShadow=\r\n[Audio]\nMusicVolume = caf\xE9\n");
}

// Bytes that go out as text must come back unchanged, or the parts of a file that no edit touches
// would be damaged.
TEST(NarrowToBytes, ReversesWideningOfEveryByte)
{
    std::string all;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end. The string includes the NUL byte.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    auto narrowed = narrow_to_bytes(widen_bytes(all));
    ASSERT_TRUE(narrowed.ok());
    EXPECT_EQ(*narrowed, all);

    // None of these can come from widening a byte: C4 80 is U+0100, one past the largest byte
    // value; C3 alone is cut off after its lead byte; C3 followed by x lacks a continuation byte;
    // and 80 is a continuation byte without a lead.
    for (const char* text : {"\xC4\x80", "\xC3", "\xC3x", "\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(narrow_to_bytes(text).key(), keys::badIni);
    }
}

} // namespace
} // namespace kd::options
