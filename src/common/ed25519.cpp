#include "common/ed25519.h"

#include <sodium.h>

namespace kd {

namespace {

bool sodium_ready()
{
    // sodium_init() is safe to call from several threads; once is enough.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
    std::string_view message)
{
    static_assert(crypto_sign_PUBLICKEYBYTES == ed25519_public_key_bytes);
    static_assert(crypto_sign_BYTES == ed25519_signature_bytes);
    if (public_key.size() != ed25519_public_key_bytes || signature.size() != ed25519_signature_bytes)
        return false;
    if (!sodium_ready())
        return false;
    // libsodium's verification refuses small-order R and public keys and non-canonical S.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size(), public_key.data())
        == 0;
}

bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key)
{
    return public_key.size() == ed25519_public_key_bytes && sodium_ready()
        && crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view signature, std::string_view message)
{
    return ed25519_verify(public_key,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()),
        message);
}

} // namespace kd
