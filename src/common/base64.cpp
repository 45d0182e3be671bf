#include "common/base64.h"

#include <sodium.h>

namespace kd {

namespace {

bool in_alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
        || c == '=';
}

} // namespace

std::optional<std::string> base64_decode(std::string_view text)
{
    if (sodium_init() < 0 || text.size() % 4 != 0)
        return std::nullopt;
    // The library's decoder reads every byte from 0x80 up as '/': only the alphabet may reach it. Where the
    // padding may stand is the decoder's to check.
    for (char c : text) {
        if (!in_alphabet(c))
            return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
            nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    if (sodium_init() < 0)
        return {};
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

} // namespace kd
