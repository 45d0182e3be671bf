/*
 * Edits the client's settings text line by line, so that whatever is not asked for survives byte
 * for byte. edit_option_ini widens the bytes to UTF-8, walks the lines while tracking the current
 * section, and replaces values in place; changes that matched no line are then added below their
 * section's header, or in a new section at the end. The result is narrowed back to bytes. The
 * table of known keys drives both directions: it says where a key may stand, how it is spelled,
 * and which rule normalize_option_value applies before a value is written.
 */
#include "options/option_ini.h"

#include "common/ascii.h"
#include "common/text_keys.h"
#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace kd::options {

namespace {

// `none` before the first header and under headers that are not ours.
enum class Section { video, audio, none };
// Selects the check and the written form in normalize_option_value; min and max of a KnownKey are
// read for integer alone.
enum class Rule { integer, boolean, volume };

// One editable setting. The name is the spelling used for map keys and for added lines, while a
// file may spell it in another letter case.
struct KnownKey {
    Section section;
    std::string_view name;
    Rule rule;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// In the order in which missing keys are added to their section.
constexpr std::array known_keys{
    KnownKey{Section::video, "GamePlayViewportX", Rule::integer, 640, 16384},
    KnownKey{Section::video, "GamePlayViewportY", Rule::integer, 480, 8640},
    KnownKey{Section::video, "StartupFullScreen", Rule::boolean},
    KnownKey{Section::video, "TextureDetail", Rule::integer, 0, 2},
    KnownKey{Section::video, "ModelDetail", Rule::integer, 0, 1},
    KnownKey{Section::video, "PawnShadow", Rule::boolean},
    KnownKey{Section::video, "RenderDeco", Rule::boolean},
    KnownKey{Section::video, "UseTrilinear", Rule::boolean},
    KnownKey{Section::audio, "MusicVolume", Rule::volume},
    KnownKey{Section::audio, "SoundVolume", Rule::volume},
};

// Indexed by the numeric value of Section, so the order must match video, audio. The arrays
// header_line and added in edit_option_ini rely on the same numbering.
constexpr std::array<std::string_view, 2> section_headers{"[Video]", "[Audio]"};
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// ASCII white space only, one byte per character: a byte above 0x7F is never a blank.
bool is_ini_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the same memory as the argument; edit_option_ini relies on this to
// compute where a value starts within its line.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_ini_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ini_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// For names from requests, which must use the exact spelling of the table.
const KnownKey* find_exact(std::string_view name)
{
    for (const auto& key : known_keys) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

// For names from the file: letter case is ignored, but a known key under the wrong section is not
// found and its line stays as it is.
const KnownKey* find_in_section(Section section, std::string_view written)
{
    for (const auto& key : known_keys) {
        if (key.section == section && equals_ignoring_ascii_case(key.name, written))
            return &key;
    }
    return nullptr;
}

// One or more digits after an optional "+"; nothing else.
std::optional<std::uint32_t> parse_unsigned(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches values beyond 32 bits too: 4294967296 consists of digits but makes from_chars report
    // an error.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A decimal floating-point number with an optional sign, fraction and exponent; no blanks. Read
// without any locale.
std::optional<double> parse_double(std::string_view text)
{
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars accepts a minus but no plus. With the plus removed, "+-0" would otherwise be
        // read as "-0" and pass as a volume.
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double value = 0;
    // This also accepts the words inf and nan; the range test in normalize_option_value turns them
    // away.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The shortest text that reads back as the same value, never with an exponent.
std::string format_volume(double value)
{
    // Fixed notation of a value below 1 needs at most ~330 digits (the smallest subnormal).
    std::array<char, 512> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    // An empty text signals the failure, which the caller checks for, since a formatted number has
    // at least one digit.
    if (error != std::errc{})
        return {};
    return std::string(buffer.data(), end);
}

// Splits after each LF; every line keeps its own ending, the last may have none.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto newline = text.find('\n');
        // The LF belongs to the line it ends, so joining the lines again gives the original text.
        // A file ending in LF yields no extra empty line.
        auto length = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// Length of the line without its ending (LF, or CR LF).
std::size_t body_length(std::string_view line)
{
    if (line.ends_with("\r\n"))
        return line.size() - 2;
    if (line.ends_with('\n'))
        return line.size() - 1;
    return line.size();
}

} // namespace

// Parses the raw text and writes it anew, so equal values end up with one spelling: "+0800" for
// GamePlayViewportX becomes "800", "TRUE" becomes "True", and the volume "5e-1" becomes "0.5".
// Blanks around the raw text are not removed and lead to a refusal.
Result<std::string> normalize_option_value(std::string_view key, std::string_view raw)
{
    const KnownKey* known = find_exact(key);
    if (!known)
        return fail(keys::badPref, "unknown option key");
    switch (known->rule) {
    case Rule::integer: {
        auto value = parse_unsigned(raw);
        if (!value || *value < known->min || *value > known->max)
            return fail(keys::badPref, std::string(key) + " is not a whole number in range");
        return std::to_string(*value);
    }
    case Rule::boolean:
        if (raw.size() == 4 && equals_ignoring_ascii_case(raw, "true"))
            return std::string("True");
        if (raw.size() == 5 && equals_ignoring_ascii_case(raw, "false"))
            return std::string("False");
        return fail(keys::badPref, std::string(key) + " is not true or false");
    case Rule::volume: {
        auto value = parse_double(raw);
        // NaN fails both comparisons.
        if (!value || !(*value >= 0.0 && *value <= 1.0))
            return fail(keys::badPref, std::string(key) + " is not a number from 0 to 1");
        auto text = format_volume(*value);
        if (text.empty())
            return fail(keys::badPref, std::string(key) + " cannot be written");
        return text;
    }
    }
    return fail(keys::badPref);
}

// Takes the changes by value because the map doubles as a work list: an entry is erased once its
// line has been edited, and what remains after the walk has to be added to the file.
Result<OptionEdit> edit_option_ini(std::string_view bytes, OptionMap changes)
{
    if (bytes.size() > max_option_ini_bytes)
        return fail(keys::badIni, "Option.ini is larger than 512 KiB");
    if (bytes.find('\0') != std::string_view::npos)
        return fail(keys::badIni, "Option.ini holds a NUL byte");

    // The mark is set aside, since it would otherwise be glued to the first line and hide a header
    // there. It is put back at the end.
    const bool had_mark = bytes.starts_with(byte_order_mark);
    if (had_mark)
        bytes.remove_prefix(byte_order_mark.size());

    // Every later step sees one character per byte; the markers it looks for are all ASCII.
    const std::string text = widen_bytes(bytes);
    // Decides the ending of added lines only; a single CR LF anywhere is enough to choose CR LF.
    // Existing lines keep their own endings, even mixed ones.
    const std::string_view newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines = split_lines(text);

    OptionEdit edit;
    Section current = Section::none;
    // Line index of the header by section number; empty while the section has not been seen.
    std::array<std::optional<std::size_t>, 2> header_line;

    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string& line = lines[index];
        // The part that counts ends at the first ';' or '#', or at the line ending. With neither
        // character find_first_of gives npos, and the minimum picks the body length.
        const std::size_t segment_end = std::min(line.find_first_of(";#"), body_length(line));
        const std::string_view content = trim(std::string_view(line).substr(0, segment_end));

        if (content.starts_with('[') && content.ends_with(']')) {
            // An unknown header also ends the current section, so keys below it are left alone
            // even if their names match.
            current = Section::none;
            for (std::size_t s = 0; s < section_headers.size(); ++s) {
                if (!equals_ignoring_ascii_case(content, section_headers[s]))
                    continue;
                if (header_line[s])
                    return fail(keys::badIni, std::string(section_headers[s]) + " appears twice");
                header_line[s] = index;
                current = static_cast<Section>(s);
            }
            continue;
        }

        const std::size_t equals = line.find('=');
        // Covers a line with no '=' as well, because npos is larger than any segment end. An '='
        // inside a comment does not count either.
        if (current == Section::none || equals >= segment_end)
            continue;
        const KnownKey* known = find_in_section(current, trim(std::string_view(line).substr(0, equals)));
        if (!known)
            continue;

        const std::string_view after = std::string_view(line).substr(equals + 1, segment_end - equals - 1);
        const std::string_view value = trim(after);
        std::string name(known->name);
        // A repeated key is refused even when no change is asked for it, so a plain read of such a
        // file fails too.
        if (edit.fields.contains(name))
            return fail(keys::badIni, name + " appears twice");
        edit.fields.emplace(name, std::string(value));

        auto change = changes.find(name);
        if (change == changes.end())
            continue;
        auto normalized = normalize_option_value(name, change->second);
        if (!normalized)
            return std::move(normalized).error();
        // Must come after the normalization, which still reads change->second; erasing makes the
        // iterator invalid.
        changes.erase(change);

        // An empty value is filled in after the blanks that follow "=", before any comment and the
        // line ending. A CR is never passed over: a lone CR may end the line for other readers.
        std::size_t start = equals + 1;
        if (value.empty()) {
            while (start < segment_end && is_ini_space(line[start]) && line[start] != '\r')
                ++start;
        } else {
            // value is a view into after, so the pointer difference is the number of blanks
            // following '='. They are kept.
            start += static_cast<std::size_t>(value.data() - after.data());
        }
        // In "MusicVolume=0.5 ; loud" the '=' is at 11 and the segment ends at 16, so start is 12
        // and three characters are replaced; the blank and the comment stay. The views into the
        // line must not be used after this, as replace may move its text.
        line.replace(start, value.size(), *normalized);
    }

    // Unknown names match no line of the file and so are still in the map here. They are refused
    // before anything is added.
    for (const auto& [key, value] : changes) {
        if (!find_exact(key))
            return fail(keys::badPref, "unknown option key");
    }

    std::array<std::string, 2> added;
    // Walks the table rather than the map, so added keys come in table order and not
    // alphabetically.
    for (const auto& known : known_keys) {
        auto change = changes.find(std::string(known.name));
        if (change == changes.end())
            continue;
        auto normalized = normalize_option_value(known.name, change->second);
        if (!normalized)
            return std::move(normalized).error();
        auto& block = added[static_cast<std::size_t>(known.section)];
        block.append(known.name).append("=").append(*normalized).append(newline);
    }

    std::string result;
    result.reserve(text.size() + added[0].size() + added[1].size() + 32);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        result += lines[index];
        for (std::size_t s = 0; s < added.size(); ++s) {
            // An empty header_line compares unequal to every index, so a section missing from the
            // file is skipped here and handled by the next loop.
            if (header_line[s] != index || added[s].empty())
                continue;
            // Only the last line can lack its ending.
            if (!lines[index].ends_with('\n'))
                result += newline;
            // New keys go directly below the header, ahead of the section's existing lines, so the
            // end of the section need not be found.
            result += added[s];
        }
    }
    for (std::size_t s = 0; s < added.size(); ++s) {
        if (header_line[s] || added[s].empty())
            continue;
        // The leading newline finishes a last line that has no ending, or leaves a blank line if
        // it has one. An empty file given MusicVolume 0.5 becomes a newline, "[Audio]", and
        // "MusicVolume=0.5".
        result.append(newline).append(section_headers[s]).append(newline).append(added[s]);
    }

    // The text consists of widened bytes and ASCII additions, so it fits back into single bytes.
    auto narrowed = narrow_to_bytes(result);
    if (!narrowed)
        return std::move(narrowed).error();
    edit.bytes = had_mark ? std::string(byte_order_mark) + *narrowed : std::move(*narrowed);
    return edit;
}

std::string widen_bytes(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    // The cast to unsigned char matters where char is signed: byte E9 must become character 233,
    // not a negative number.
    for (char c : bytes)
        append_utf8(text, static_cast<unsigned char>(c));
    return text;
}

Result<std::string> narrow_to_bytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
            continue;
        }
        // U+0080..U+00FF are the two-byte forms led by C2 or C3.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size())
            return fail(keys::badIni, "a character does not fit one byte");
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & 0xC0) != 0x80)
            return fail(keys::badIni, "ill-formed text");
        // Joins the low five bits of the lead with the low six of the next byte. Byte E9 was
        // widened to C3 A9; here 3 shifted by six gives C0, and 29 from A9 restores E9.
        bytes += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
    }
    return bytes;
}

} // namespace kd::options
