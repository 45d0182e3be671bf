/*
 * Turns minisign key and signature texts into fixed-size arrays and checks signatures with them.
 * Both parsers follow one path: split into lines, require the exact line count and prefixes,
 * decode the Base64, then require the exact byte length before cutting out fields, so malformed
 * text gives nullopt and no partly filled struct. Verification works on the parsed structs alone
 * and needs two Ed25519 checks to pass.
 */
#include "common/minisign.h"

#include "common/base64.h"
#include "common/ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace kd::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a text; each may end with LF or CR LF, and the last line break may be missing. A CR
// anywhere else makes the text unreadable.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // A final LF adds no empty line, but a blank line after it does: "a\n" gives one line, "a\n\n"
    // gives two, which the callers' exact line counts then reject. The views point into the
    // caller's text.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos)
            return std::nullopt;
        lines.push_back(line);
    }
    return lines;
}

template<std::size_t N>
void copy_to(std::array<std::uint8_t, N>& target, std::string_view bytes)
{
    // Reads N bytes without looking at the length of the source, so callers must check the decoded
    // size first.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, target.begin());
}

} // namespace

std::optional<PublicKey> parse_public_key(std::string_view text)
{
    auto lines = split_lines(text);
    if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(untrusted_prefix))
        return std::nullopt;
    auto bytes = base64_decode((*lines)[1]);
    // 42 bytes in all: algorithm at 0, key id at 2, key at 10.
    if (!bytes || bytes->size() != 2 + 8 + 32 || !bytes->starts_with("Ed"))
        return std::nullopt;
    PublicKey key;
    copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_to(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

std::optional<Signature> parse_signature(std::string_view text)
{
    auto lines = split_lines(text);
    if (!lines || lines->size() != 4 || !(*lines)[0].starts_with(untrusted_prefix)
        || !(*lines)[2].starts_with(trusted_prefix))
        return std::nullopt;
    auto bytes = base64_decode((*lines)[1]);
    auto global = base64_decode((*lines)[3]);
    if (!bytes || bytes->size() != 2 + 8 + 64 || !global || global->size() != 64)
        return std::nullopt;
    Signature signature;
    // The two names differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (bytes->starts_with("ED"))
        signature.algorithm = Algorithm::prehashed;
    else if (bytes->starts_with("Ed"))
        signature.algorithm = Algorithm::legacy;
    else
        return std::nullopt;
    copy_to(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_to(signature.signature, std::string_view(*bytes).substr(10, 64));
    signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    copy_to(signature.global_signature, *global);
    return signature;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes)
{
    std::array<std::uint8_t, 64> digest{};
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and calling it every time is fine.
    if (sodium_init() < 0 || crypto_generichash(digest.data(), digest.size(),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0)
            != 0)
        digest.fill(0); // a digest of zeros verifies nothing
    return digest;
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view bytes)
{
    if (signature.key_id != key.key_id)
        return false;
    std::string_view signed_bytes = bytes;
    // Declared outside the branch because signed_bytes may view it until the first check is done.
    std::array<std::uint8_t, 64> digest{};
    if (signature.algorithm == Algorithm::prehashed) {
        digest = blake2b_512(bytes);
        signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    if (!ed25519_verify(key.key, signature.signature, signed_bytes))
        return false;
    // The global signature binds the trusted comment to this signature, so a comment cannot be swapped.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    // The comment joins without its prefix or line break: a 10-character comment makes a 74-byte
    // message.
    global_message += signature.trusted_comment;
    return ed25519_verify(key.key, signature.global_signature, global_message);
}

} // namespace kd::minisign
