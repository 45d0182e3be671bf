/*
 * Looks up the tray's texts by language and cuts text to fixed UTF-16 fields. The tables are
 * constant and no function here keeps state between calls. Every table lookup clamps its language
 * through one helper, so a large index cannot read past a row.
 */
#include "tray/tray_texts.h"

#include "common/utf8.h"

#include <algorithm>
#include <array>

namespace kd::tray {

namespace {

using Row = std::array<std::string_view, 3>;

// The row position is the command id less one, so reordering rows would give commands the wrong
// text.
constexpr std::array<Row, 5> menu_rows{{
    {"Відкрити лаунчер", "Open launcher", "Открыть лаунчер"},
    {"Грати", "Play", "Играть"},
    {"Перевірити файли", "Check files", "Проверить файлы"},
    {"Налаштування", "Settings", "Настройки"},
    {"Вийти", "Exit", "Выйти"},
}};

struct TooltipWord {
    std::string_view state;
    Row texts;
};

constexpr std::array<TooltipWord, 3> tooltip_words{{
    {"paused", {"Пауза", "Paused", "Пауза"}},
    {"checking", {"Перевірка", "Checking", "Проверка"}},
    {"download", {"Завантаження", "Downloading", "Загрузка"}},
}};

constexpr Row balloon_row{"Оновлення встановлено.", "Update installed.", "Обновление установлено."};

std::size_t index_of(std::uint32_t language)
{
    return std::min<std::uint32_t>(language, 2);
}

// Length in bytes of the UTF-8 sequence that starts with lead (1 for a stray byte, which the
// conversion then turns into U+FFFD).
std::size_t sequence_length(unsigned char lead)
{
    // Leads 0xF5 to 0xFF fail this test and get 1 from the next one.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 start no valid sequence, so they count as stray, like the continuation bytes
    // 0x80 to 0xBF.
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

std::string_view menu_text(std::uint32_t id, std::uint32_t language)
{
    if (id < 1 || id > menu_rows.size())
        return {};
    return menu_rows[id - 1][index_of(language)];
}

std::string tooltip_text(std::string_view state_word, std::uint32_t percent, std::uint32_t language)
{
    std::string text(product_title);
    for (const auto& word : tooltip_words) {
        if (word.state == state_word) {
            text += " \u00B7 ";
            text += word.texts[index_of(language)];
            text += ' ';
            text += std::to_string(percent);
            text += '%';
            break;
        }
    }
    return text;
}

std::string_view balloon_text(std::uint32_t language)
{
    return balloon_row[index_of(language)];
}

void to_wide_fixed(std::span<char16_t> buffer, std::string_view utf8)
{
    // With an empty buffer, size() - 1 below would wrap to a huge count.
    if (buffer.empty())
        return;
    const std::u16string wide = utf8_to_utf16(utf8);
    const std::size_t count = std::min(wide.size(), buffer.size() - 1);
    std::copy_n(wide.begin(), count, buffer.begin());
}

std::string fit_units(std::string_view utf8, std::size_t units)
{
    if (units == 0)
        return {};
    std::size_t room = units - 1;
    std::size_t end = 0;
    while (end < utf8.size()) {
        // A sequence cut off by the end of the text is shortened to the bytes left, so end never
        // passes utf8.size().
        const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(utf8[end])), utf8.size() - end);
        // Converting each piece gives its real cost in units. With units 3 the room is 2: "A"
        // leaves 1, a following character above U+FFFF needs 2, and the result is "A".
        const std::size_t needed = utf8_to_utf16(utf8.substr(end, length)).size();
        if (needed > room)
            break;
        room -= needed;
        end += length;
    }
    return std::string(utf8.substr(0, end));
}

} // namespace kd::tray
