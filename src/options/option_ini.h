#pragma once

#include "common/result.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// The line editor of the game client's system/Option.ini. It changes only the values it is asked to
// change and keeps every other byte: comments, letter case, blank lines, line endings, a byte-order
// mark and bytes above 0x7F.
namespace kd::options {

// Option.ini is refused above this size; readers take one byte more to notice it.
inline constexpr std::size_t max_option_ini_bytes = 524288;

// Key (in the letter case the editor writes it) to value text.
using OptionMap = std::map<std::string, std::string>;

struct OptionEdit {
    std::string bytes; // the whole new file
    OptionMap fields;  // every known key found in its section: the trimmed value as UTF-8 text
};

// The value to write for a known key, from the page's raw text; `badPref` for a key that is not
// known (letter case included) or a value its rule refuses.
Result<std::string> normalize_option_value(std::string_view key, std::string_view raw);

// Applies the changes (possibly none) to the file's bytes. `badIni` for a file over the size limit,
// with a NUL byte, with [Video] or [Audio] twice, or with a known key twice in its section;
// `badPref` for a change that is refused. The file's bytes are read one character per byte, so that
// every byte survives; the fields come back as UTF-8.
Result<OptionEdit> edit_option_ini(std::string_view bytes, OptionMap changes);

// One-byte-per-character text: each byte becomes the character of that code (U+0000..U+00FF), as UTF-8.
std::string widen_bytes(std::string_view bytes);

// The reverse of widen_bytes: UTF-8 text of characters up to U+00FF back to one byte per character.
// `badIni` for ill-formed text or a character above U+00FF, which the editor never produces.
Result<std::string> narrow_to_bytes(std::string_view text);

} // namespace kd::options
