/*
 * Decodes, checks, repairs, trims and converts UTF-8 and UTF-16 text. One strict decoder serves
 * the validity check, the lossy copy, the trim and the conversion to UTF-16: each loops over an
 * index that the decoder itself moves forward by at least one byte, so the loop ends on any input.
 * Every encoded character goes through append_utf8. No state is kept between calls.
 */
#include "common/utf8.h"

#include <cstdint>
#include <optional>

namespace kd {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one scalar value at bytes[at]. On success advances `at` past it; on an ill-formed
// sequence advances past its maximal subpart (at least one byte) and answers none.
std::optional<char32_t> decode_one(std::string_view bytes, std::size_t& at)
{
    // The cast matters where char is signed: a byte from 0x80 up would otherwise turn negative and
    // miss every range test below.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After 0xE0 a second byte below 0xA0 would encode a value under 0x800 (overlong); after
        // 0xED one above 0x9F would give a surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // The same for four bytes: 0xF0 needs 0x90 or more to reach 0x10000, and 0xF4 more than
        // 0x8F would pass 0x10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        ++at;
        return std::nullopt;
    }
    std::size_t i = at + 1;
    for (int k = 1; k < length; ++k, ++i) {
        if (i >= bytes.size()) {
            at = i;
            return std::nullopt;
        }
        std::uint8_t b = byte(i);
        std::uint8_t lo = k == 1 ? low : 0x80;
        std::uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            // The byte that does not fit is not consumed, as it may start a character: E2 82 41
            // fails once for E2 82, then 41 decodes as "A".
            at = i;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = value << 6 | (b & 0x3F);
    }
    at = i;
    return value;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

} // namespace

void append_utf8(std::string& out, char32_t c)
{
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = replacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool utf8_valid(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!decode_one(bytes, at))
            return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    if (utf8_valid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t start = at;
        if (decode_one(bytes, at))
            out.append(bytes.substr(start, at - start));
        else
            append_utf8(out, replacement);
    }
    return out;
}

std::string trim_unicode_whitespace(std::string_view utf8)
{
    // Scan forward once, remembering where the last non-space character ended.
    std::size_t at = 0;
    // The size stands for "no text found yet"; no character can start there.
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    while (at < utf8.size()) {
        std::size_t start = at;
        auto c = decode_one(utf8, at);
        if (c && is_white_space(*c))
            continue;
        if (begin == utf8.size())
            begin = start;
        // Moves on with every non-space character, so inner spaces stay: " a b " gives begin 1 and
        // end 4.
        end = at;
    }
    if (begin >= end)
        return {};
    return std::string(utf8.substr(begin, end - begin));
}

std::u16string utf8_to_utf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: four bytes make two units, and shorter sequences or ill-formed parts
    // make one.
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        char32_t c = decode_one(utf8, at).value_or(replacement);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00
            && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // Skips the low half, which the line above has already used.
            ++i;
        }
        append_utf8(out, c); // a lone surrogate becomes U+FFFD
    }
    return out;
}

} // namespace kd
