/*
 * Turns the host of a URL into its serialized form, or answers nothing when it is not valid.
 * parse_host picks the path: bracketed text is parsed and written back as IPv6, an opaque host is
 * only checked and percent-encoded, and other text is percent-decoded, mapped by domain_to_ascii
 * and, if its last label looks numeric, read as IPv4. domain_to_ascii lower-cases plain ASCII
 * itself and goes to ICU only for non-ASCII or strict input. The ICU objects are opened on first
 * use and shared by later calls.
 */
#include "common/url_host.h"

#include "common/ascii.h"
#include "common/url.h"
#include "common/utf8.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace kd::url_host {

namespace {

// "%" is absent from this list because an opaque host may carry percent escapes, which
// parse_opaque_host leaves in place.
bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Applied to the finished domain, after percent-decoding, so a "%" seen here is a literal one:
// "%2541" decodes once to "%41" and is refused.
bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Each piece split on ".", keeping empty pieces (so "a." gives "a" and "").
std::vector<std::string_view> split_dots(std::string_view text)
{
    // There is at least one piece even for empty text, so callers may use back() without a check.
    // The pieces are views into `text`, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Saturates well above 2^32, which every caller refuses anyway.
constexpr std::uint64_t number_cap = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x7f" is 127, "010" is 8, "10" is 10. A bare "0x" counts as 0, and
// "08" is refused because 8 is no octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : text) {
        char32_t c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // Clamping instead of returning keeps the loop going, so a bad digit further on is still
        // refused. From the cap, one more step gives at most 2^40 * 16 + 15, which fits in 64
        // bits, so text of any length cannot wrap round to a small value.
        if (value > number_cap)
            value = number_cap;
    }
    return value;
}

// A domain whose last label is a number is meant as an IPv4 address (and fails when it is not one),
// so that "1.2.3.256" can never become a name some resolver treats as an address.
bool ends_in_number(std::string_view domain)
{
    std::vector<std::string_view> parts = split_dots(domain);
    // One trailing dot is allowed: "1.2.3.4." is judged by its "4". Text that is empty as a whole
    // has no label to judge.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain)
{
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> n = parse_ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last number must fit in the remaining 5 - n bytes: below 2^8 with four numbers, below
    // 2^16 with three, below 2^32 with one. This also keeps the sum below within 32 bits.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. piece_index is the next of the eight pieces to fill, and
// compress remembers the index just after a "::"; the pieces that follow it are stored there first
// and moved to the end once their number is known.
std::optional<Ipv6> parse_ipv6(std::u32string_view input)
{
    Ipv6 address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end gives eof, which is neither a digit nor a separator, so the lookahead
    // below needs no length checks.
    auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t(-1); };
    constexpr char32_t eof = char32_t(-1);

    // A leading colon is valid only as "::". It takes up one zero piece itself, so "::1" stores
    // its 1 at index 1 before the final move.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != eof) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            // Only one "::" may appear, since with two the number of zeros each stands for would
            // be ambiguous.
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read; a fifth is neither ":" nor the end and is refused
        // further down.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hex were really the first decimal number of an embedded IPv4
            // address, so they are read again. That address needs two pieces, hence an index of at
            // most 6.
            pointer -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != eof) {
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(at(pointer)))
                    return std::nullopt;
                std::optional<unsigned> piece;
                while (is_ascii_digit(at(pointer))) {
                    unsigned number = at(pointer) - '0';
                    if (!piece)
                        piece = number;
                    else if (*piece == 0)
                        return std::nullopt; // no leading zeros
                    else
                        piece = *piece * 10 + number;
                    if (*piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share a piece, which starts at zero: 192 then 168 gives 0xC0
                // * 0x100 + 0xA8 = 0xC0A8. The index moves on after the second and fourth number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end ("1:") is refused. In "1::" a second colon follows, and
            // the next round of the loop handles it.
            if (at(pointer) == eof)
                return std::nullopt;
        } else if (at(pointer) != eof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, swapping zeros into their
        // places. For "1::2:3", compress is 2 and piece_index 4, so index 3 swaps with 7 and then
        // 2 with 6, giving 1:0:0:0:0:0:2:3.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address)
{
    // The first longest run of zero pieces (at least two) becomes "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
    // the earlier of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // After the first piece, the previous one has already written its colon, so one more
            // completes the "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        unsigned v = address[i];
        // The body runs at least once so that a zero piece gives "0"; otherwise no leading zeros
        // are written.
        do {
            piece.insert(piece.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input)
{
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
    }
    return percent_encode(encode_utf8(input), PercentEncodeSet::c0_control);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

// ICU's UTS #46 objects are immutable once opened and safe to share between threads.
const UIDNA* uts46(bool be_strict)
{
    // Both objects are opened on the first call, whichever is asked for, and initialisation of
    // local statics is thread-safe. A failed open is not retried: the null stays for the life of
    // the process, and uts46_to_ascii then refuses each name.
    static const IdnaHandle lenient = [] {
        UErrorCode status = U_ZERO_ERROR;
        IdnaHandle h(uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
        return U_SUCCESS(status) ? std::move(h) : IdnaHandle{};
    }();
    // Only the STD3 rules differ at this point; strictness about hyphens and lengths is decided in
    // uts46_to_ascii, by which error bits it ignores.
    static const IdnaHandle strict = [] {
        UErrorCode status = U_ZERO_ERROR;
        IdnaHandle h(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                         | UIDNA_USE_STD3_RULES,
                                     &status));
        return U_SUCCESS(status) ? std::move(h) : IdnaHandle{};
    }();
    return be_strict ? strict.get() : lenient.get();
}

// ICU checks hyphen placement and DNS lengths unconditionally; these options are off unless strict.
constexpr std::uint32_t hyphen_errors
    = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
// Empty labels belong to this group, so consecutive dots or a trailing dot do not fail a lenient
// lookup.
constexpr std::uint32_t length_errors
    = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU 72 carries the IDNA mapping table of Unicode 15.0. Later tables (compared up to 17.0) map or
// ignore (target 0) these code points, which 15.0 disallows or, for U+1E9E, maps to "ss". Mapping
// them before ICU runs gives the current result, and changes nothing under an ICU that already has
// the newer table. (U+1806 became valid; that cannot be supplied this way. Code points assigned
// after Unicode 15.0 stay unknown to ICU 72 and are refused.)
struct Remap {
    char32_t first;
    char32_t last;
    char32_t target; // for `first`; the rest of the range follows in step
};
constexpr Remap remaps[] = {
    {0x04C0, 0x04C0, 0x04CF}, {0x10A0, 0x10C5, 0x2D00}, {0x115F, 0x1160, 0}, {0x17B4, 0x17B5, 0},
    {0x180E, 0x180E, 0}, {0x1E9E, 0x1E9E, 0x00DF}, {0x2061, 0x2063, 0}, {0x206A, 0x206F, 0},
    {0x2132, 0x2132, 0x214E}, {0x2183, 0x2183, 0x2184}, {0x3164, 0x3164, 0}, {0xFFA0, 0xFFA0, 0},
    {0x1D173, 0x1D17A, 0}, {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB}, {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

// Ill-formed bytes become U+FFFD first, because decode_utf8 does not validate. A range keeps its
// offsets: U+10A2 becomes 0x2D00 + 2 = U+2D02, while a target of 0 drops the code point.
std::u16string remapped_utf16(std::string_view domain)
{
    std::string out;
    for (char32_t c : decode_utf8(utf8_lossy(domain))) {
        const Remap* remap = nullptr;
        for (const Remap& r : remaps) {
            if (c >= r.first && c <= r.last)
                remap = &r;
        }
        if (remap == nullptr)
            append_utf8(out, c);
        else if (remap->target != 0)
            append_utf8(out, remap->target + (c - remap->first));
    }
    return utf8_to_utf16(out);
}

// UTS #46 validity criterion V4, which ICU 72 predates: without the hyphen checks, no label may begin with
// "xn--" once decoded, or a label such as "xn--xn--a--gua" would pass for the name "xn--a-\u00e4".
// (With them, the hyphens at positions 3 and 4 already refuse it.)
bool decoded_label_begins_with_ace_prefix(const UIDNA* idna, std::string_view ascii)
{
    auto ace = [](std::string_view label) {
        return label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--");
    };
    std::size_t start = 0;
    while (start <= ascii.size()) {
        // For the last label find gives npos, which min turns into the text's length; start then
        // passes the end and the loop stops.
        const std::size_t end = std::min(ascii.find('.', start), ascii.size());
        const std::string_view label = ascii.substr(start, end - start);
        start = end + 1;
        if (!ace(label))
            continue;
        const std::u16string source = utf8_to_utf16(label);
        std::u16string decoded(source.size() * 2 + 16, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_labelToUnicode(idna, source.data(), static_cast<int32_t>(source.size()),
            decoded.data(), static_cast<int32_t>(decoded.size()), &info, &status);
        if (U_FAILURE(status) || length < 0)
            return true; // what cannot be decoded again does not pass either
        decoded.resize(static_cast<std::size_t>(length));
        if (ace(utf16_to_utf8(decoded)))
            return true;
    }
    return false;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict)
{
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr)
        return std::nullopt;
    std::u16string name = remapped_utf16(domain);
    // ICU counts in int32_t. This bound keeps both the name's length and the buffer of twice that
    // size plus 64 within its range.
    if (name.size() > INT32_MAX / 8)
        return std::nullopt;
    std::u16string dest(name.size() * 2 + 64, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset on each attempt, since ICU functions return at once when handed a failure status.
        // An overflow reports the length needed, which sizes the second attempt.
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII(idna, name.data(), static_cast<int32_t>(name.size()), dest.data(),
                                           static_cast<int32_t>(dest.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            dest.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        // Faults in the name itself are reported here while status still says success, so both
        // have to be checked.
        std::uint32_t errors = info.errors;
        if (!be_strict)
            errors &= ~(hyphen_errors | length_errors);
        if (errors != 0)
            return std::nullopt;
        std::string out;
        out.reserve(static_cast<std::size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            // Narrowing to char is right only for ASCII; a larger unit is refused, not cut down to
            // some other character.
            if (dest[static_cast<std::size_t>(i)] >= 0x80)
                return std::nullopt;
            out += static_cast<char>(dest[static_cast<std::size_t>(i)]);
        }
        if (!be_strict && decoded_label_begins_with_ace_prefix(idna, out))
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

} // namespace

// Expects well-formed UTF-8: the lead byte alone decides the length, and a stray continuation byte
// would be taken for a two-byte lead. E2 82 AC gives 0x2, then 0x82, then 0x20AC. The bound on i +
// k only stops reads past a truncated end.
std::u32string decode_utf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += extra + 1;
    }
    return out;
}

std::string encode_utf8(std::u32string_view code_points)
{
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points)
        append_utf8(out, c);
    return out;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque)
        return parse_opaque_host(input);
    // Escapes are decoded before the mapping so that "ex%41mple" becomes "example" and an escaped
    // dot separates labels. They can produce ill-formed bytes, which is why utf8_lossy comes after
    // percent_decode.
    std::string domain = utf8_lossy(percent_decode(encode_utf8(input)));
    std::optional<std::string> ascii = domain_to_ascii(domain, false);
    if (!ascii)
        return std::nullopt;
    // Tested on the mapped form, where full-width digits have already become ASCII ones. A numeric
    // ending that is no valid address fails the whole host and does not fall back to a name.
    if (ends_in_number(*ascii)) {
        std::optional<std::uint32_t> address = parse_ipv4(*ascii);
        if (!address)
            return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii;
}

} // namespace kd::url_host

namespace kd {

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict)
{
    std::optional<std::string> result;
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && !be_strict) {
        // ASCII input is only lower-cased: labels already in "xn--" form pass as they are.
        result = ascii_lower(domain);
    } else {
        result = url_host::uts46_to_ascii(domain, be_strict);
    }
    // Mapping can leave nothing, as for a name made up only of soft hyphens (U+00AD), which are
    // ignored.
    if (!result || result->empty())
        return std::nullopt;
    // The result is checked, not the input, because mapping can bring in forbidden characters:
    // U+2100 becomes "a/c", whose slash would otherwise end the host early when the URL is read
    // again.
    for (char c : *result) {
        if (url_host::is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return result;
}

} // namespace kd
