#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The tray's own texts in the three interface languages (0 Ukrainian, 1 English, 2 Russian; a larger
// index reads as 2), and the fixed-size text fields of the notification area.
namespace kd::tray {

// The title line of the menu, the balloon's title and the tooltip's first part.
inline constexpr std::string_view product_title = "Kestrova Drulk";

// Sizes of the icon's text fields in UTF-16 units, the terminating zero included.
inline constexpr std::size_t tooltip_units = 128;
inline constexpr std::size_t balloon_title_units = 64;
inline constexpr std::size_t balloon_text_units = 256;

// The text of menu command 1 to 5; empty for any other id.
std::string_view menu_text(std::uint32_t id, std::uint32_t language);

// The tooltip for a state word ("paused" or a stage word) and a percentage: the title, " · ", the
// word's text, a space and the percentage with "%" for "paused", "checking" and "download"; the title
// alone for every other word.
std::string tooltip_text(std::string_view state_word, std::uint32_t percent, std::uint32_t language);

// "Update installed." in the language.
std::string_view balloon_text(std::uint32_t language);

// Writes utf8 as UTF-16 into buffer (already zero), unit by unit, at most buffer.size() - 1 units; the
// rest is cut and the unit after the last one written stays zero. A character above U+FFFF takes two
// units, and a cut may fall between them.
void to_wide_fixed(std::span<char16_t> buffer, std::string_view utf8);

// The longest start of utf8 made of whole characters that fits into a field of `units` UTF-16 units
// with its terminating zero: the text a desktop without fixed fields shows for such a field.
std::string fit_units(std::string_view utf8, std::size_t units);

} // namespace kd::tray
