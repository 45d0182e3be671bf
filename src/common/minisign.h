#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Verification of minisign signatures: the texts that the minisign tool writes for a public key and for
// a signature, read strictly, and the two Ed25519 checks a signature carries. Knows nothing of where
// the texts or the signed bytes come from.
namespace kd::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    legacy,    // "Ed": the signature covers the bytes themselves
    prehashed, // "ED": the signature covers the BLAKE2b-512 digest of the bytes
};

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: a line starting with "untrusted comment: ", then the Base64 of the
// algorithm "Ed", the 8-byte key id and the 32-byte key. Lines end with LF or CR LF; the last line
// break may be missing. None for anything else.
std::optional<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file: the untrusted comment line, the Base64 of the algorithm ("Ed" or
// "ED"), key id and 64-byte signature, a line starting with "trusted comment: ", and the Base64 of the
// 64-byte global signature. Line breaks as above. None for anything else.
std::optional<Signature> parse_signature(std::string_view text);

// True only when the signature's key id is the key's, its signature verifies over the bytes (or over
// their BLAKE2b-512 digest for "ED"), and its global signature verifies over the signature followed by
// the trusted comment, both in the strict form of Ed25519.
bool verify(const PublicKey& key, const Signature& signature, std::string_view bytes);

// BLAKE2b with a 64-byte digest and no key, as minisign prehashes.
std::array<std::uint8_t, 64> blake2b_512(std::string_view bytes);

} // namespace kd::minisign
