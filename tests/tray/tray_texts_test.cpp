#include "tray/tray_texts.h"

#include <gtest/gtest.h>

#include <array>

namespace kd::tray {
namespace {

TEST(TrayTexts, MenuItemsInEachLanguage)
{
    struct Case {
        std::uint32_t id;
        std::uint32_t language;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, "Відкрити лаунчер"}, {1, 1, "Open launcher"}, {1, 2, "Открыть лаунчер"},
        {2, 1, "Play"}, {3, 1, "Check files"}, {3, 0, "Перевірити файли"}, {4, 2, "Настройки"},
        {5, 0, "Вийти"}, {5, 1, "Exit"},
        {5, 7, "Выйти"}, // a language above 2 reads as Russian
        {0, 1, ""}, {6, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "/" << c.language);
        EXPECT_EQ(menu_text(c.id, c.language), c.text);
    }
}

TEST(TrayTexts, TooltipFollowsStateWordPercentageAndLanguage)
{
    struct Case {
        const char* word;
        std::uint32_t percent;
        std::uint32_t language;
        const char* text;
    };
    const Case cases[] = {
        {"paused", 42, 1, "Kestrova Drulk \u00B7 Paused 42%"},
        {"download", 42, 1, "Kestrova Drulk \u00B7 Downloading 42%"},
        {"download", 7, 0, "Kestrova Drulk \u00B7 Завантаження 7%"},
        {"checking", 100, 2, "Kestrova Drulk \u00B7 Проверка 100%"},
        {"checking", 0, 9, "Kestrova Drulk \u00B7 Проверка 0%"},
        {"paused", 4294967295u, 0, "Kestrova Drulk \u00B7 Пауза 4294967295%"},
        {"verify", 50, 1, "Kestrova Drulk"},
        {"apply", 50, 1, "Kestrova Drulk"},
        {"", 0, 1, "Kestrova Drulk"},
        {"Download", 3, 1, "Kestrova Drulk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(tooltip_text(c.word, c.percent, c.language), c.text);
    }
    EXPECT_EQ(balloon_text(0), "Оновлення встановлено.");
    EXPECT_EQ(balloon_text(1), "Update installed.");
    EXPECT_EQ(balloon_text(2), "Обновление установлено.");
    EXPECT_EQ(balloon_text(3), "Обновление установлено.");
}

TEST(TrayTexts, WideFixedFieldCutsAtItsLastUnit)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string expected; // the units written; the rest of the field stays zero
    };
    const Case cases[] = {
        {"fits", "Kestro", u"Kestro"},
        {"exactly N-1", "abcdefg", u"abcdefg"},
        {"cut", "abcdefghij", u"abcdefg"},
        {"two-byte characters", "Пауза", u"Пауза"},
        {"three-byte character", "a\u00B7b", u"a\u00B7b"},
        {"pair fits", "abcde\U0001F3AE", u"abcde\U0001F3AE"},
        {"pair cut between its units", "abcdef\U0001F3AE", u"abcdef\xD83C"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char16_t, 8> field{};
        to_wide_fixed(field, c.utf8);
        EXPECT_EQ(std::u16string(field.data(), c.expected.size()), c.expected);
        for (std::size_t i = c.expected.size(); i < field.size(); ++i)
            EXPECT_EQ(field[i], 0) << i;
    }
    std::array<char16_t, 0> none{};
    to_wide_fixed(none, "abc"); // nothing to write into, nothing written
}

TEST(TrayTexts, FittedTextKeepsWholeCharacters)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::size_t units;
        std::string expected;
    };
    const Case cases[] = {
        {"fits", "Kestrova Drulk", 128, "Kestrova Drulk"},
        {"cut to N-1 units", "abcdefghij", 8, "abcdefg"},
        {"Cyrillic counts one unit each", "Завантаження", 6, "Заван"},
        {"pair that fits", "abcde\U0001F3AE", 8, "abcde\U0001F3AE"},
        {"pair not split", "abcdef\U0001F3AE", 8, "abcdef"},
        {"no room", "abc", 1, ""},
        {"no field", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_units(c.utf8, c.units), c.expected);
    }
    const std::string long_tooltip = "Kestrova Drulk \u00B7 " + std::string(200, 'x');
    const std::u16string wide = u"Kestrova Drulk \u00B7 ";
    EXPECT_EQ(fit_units(long_tooltip, 128).size(), 127u - wide.size() + std::string("Kestrova Drulk \u00B7 ").size());
}

} // namespace
} // namespace kd::tray
