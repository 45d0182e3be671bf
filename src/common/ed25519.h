#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kd {

inline constexpr std::size_t ed25519_public_key_bytes = 32;
inline constexpr std::size_t ed25519_signature_bytes = 64;

// True only when the key has exactly 32 bytes, the signature exactly 64, and the signature verifies
// over the exact bytes of message in the strict form of Ed25519: a point R or public key of small
// order, or a scalar S that is not below the group order, never verifies. (The lax form that some
// libraries implement would accept such signatures, which lets a forger make one key or one
// signature stand for many messages.)
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
    std::string_view message);

// True when the 32 bytes are the encoding of a point that can serve as a public key (on the curve, not
// of small order).
bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key);

// The same, with the signature as raw bytes in text (as a `.sig` file is read).
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view signature, std::string_view message);

} // namespace kd
