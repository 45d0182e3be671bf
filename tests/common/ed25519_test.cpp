/*
 * Checks ed25519_verify with genuine libsodium signatures and with crafted ones, some of which
 * satisfy the bare verification equation and must still be refused. Helpers derive keys from a
 * fixed seed and build the forgeries; a table then passes each row to both ed25519_verify and
 * OpenSSL, so rows where the two differ show what the stricter checks add. make_keys must run
 * before the other libsodium calls, because it initialises the library.
 */
#include "common/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kd {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string message = R"({"product":"kestrova-drulk-c4","schema":1})";

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> group_order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c,
    0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};

// The seed is kept beside the key pair because small_order_r_signature needs to derive the secret
// scalar from it again.
struct Keys {
    Bytes public_key = Bytes(crypto_sign_PUBLICKEYBYTES);
    Bytes secret_key = Bytes(crypto_sign_SECRETKEYBYTES);
    std::array<std::uint8_t, 32> seed{};
};

Keys make_keys()
{
    // sodium_init returns 1 when the library is already initialised, so a repeated call from the
    // second test passes too; only a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    Keys keys;
    // A fixed seed of 1, 8, 15 up to 31 * 7 + 1 = 218 gives the same key pair on every run.
    for (std::size_t i = 0; i < keys.seed.size(); ++i)
        keys.seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(keys.public_key.data(), keys.secret_key.data(), keys.seed.data());
    return keys;
}

Bytes sign(const Keys& keys, const std::string& text)
{
    Bytes signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        keys.secret_key.data());
    return signature;
}

// k = SHA-512(R || A || M) mod L, the challenge of the verification equation [S]B = R + [k]A.
std::array<std::uint8_t, 32> challenge(const std::uint8_t* r, const Bytes& public_key, const std::string& text)
{
    // The hash covers R, then A, then M; another order would give a different k and the crafted
    // signature would no longer satisfy the equation.
    std::vector<std::uint8_t> input(r, r + 32);
    input.insert(input.end(), public_key.begin(), public_key.end());
    input.insert(input.end(), text.begin(), text.end());
    std::array<std::uint8_t, 64> hash{};
    crypto_hash_sha512(hash.data(), input.data(), input.size());
    std::array<std::uint8_t, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
    return k;
}

// R = the identity (a point of small order), S = k·a: satisfies [S]B = R + [k]A for the real key.
Bytes small_order_r_signature(const Keys& keys, const std::string& text)
{
    std::array<std::uint8_t, 64> expanded{};
    crypto_hash_sha512(expanded.data(), keys.seed.data(), keys.seed.size());
    // The same clamping as in Ed25519 key generation: clear the low three bits and the top bit,
    // then set bit 254. Without it, a would not be the scalar behind keys.public_key.
    expanded[0] &= 248;
    expanded[31] &= 127;
    expanded[31] |= 64;
    // The upper half of the hash is not part of the scalar, and the reduction below reads all 64
    // bytes, so it has to be zero.
    std::fill(expanded.begin() + 32, expanded.end(), 0);
    std::array<std::uint8_t, 32> a{};
    crypto_core_ed25519_scalar_reduce(a.data(), expanded.data());

    Bytes signature(64, 0);
    signature[0] = 1; // the identity point (0, 1)
    // R has to be in place first, since the challenge hashes the first 32 bytes of the signature.
    auto k = challenge(signature.data(), keys.public_key, text);
    // With R the identity, [S]B = [k·a]B = [k]A, so the equation holds.
    crypto_core_ed25519_scalar_mul(signature.data() + 32, k.data(), a.data());
    return signature;
}

// The same signature with S + L in place of S: equal modulo L, but not canonical.
Bytes non_canonical_s(Bytes signature)
{
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Byte-wise addition with carry: 0xff + 0xed = 0x1ec stores 0xec and carries 1. A genuine
        // S is below L, so the sum stays below 2^254 and the last carry is 0.
        unsigned sum = signature[32 + i] + group_order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return signature;
}

// A = the identity; R = [r]B and S = r satisfy the equation for every message.
Bytes small_order_key()
{
    Bytes key(32, 0);
    key[0] = 1;
    return key;
}

Bytes any_message_signature()
{
    std::array<std::uint8_t, 64> wide{};
    // r = 42 is far below L, so the reduction leaves it as it is and S is canonical.
    wide[0] = 42;
    Bytes signature(64);
    crypto_core_ed25519_scalar_reduce(signature.data() + 32, wide.data());
    // Clamping would change the scalar, and R would no longer equal [S]B.
    crypto_scalarmult_ed25519_base_noclamp(signature.data(), signature.data() + 32);
    return signature;
}

// What a verifier without the strict checks says (OpenSSL's Ed25519).
bool lax_verify(const Bytes& public_key, const Bytes& signature, const std::string& text)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
               reinterpret_cast<const unsigned char*>(text.data()), text.size())
        == 1;
}

TEST(Ed25519, AcceptsOnlyStrictlyValidSignatures)
{
    const Keys keys = make_keys();
    const Bytes good = sign(keys, message);
    Bytes flipped = good;
    // Byte 10 lies in the R half, so S stays canonical and the row tests the equation itself.
    flipped[10] ^= 1;
    const struct {
        const char* name;
        Bytes public_key;
        Bytes signature;
        std::string text;
        bool strict;
        bool lax; // what a lax verifier says: the crafted cases must be real forgeries
    } cases[] = {
        {"valid", keys.public_key, good, message, true, true},
        {"other message", keys.public_key, good, message + " ", false, false},
        {"altered signature", keys.public_key, flipped, message, false, false},
        {"small-order R", keys.public_key, small_order_r_signature(keys, message), message, false, true},
        {"non-canonical S", keys.public_key, non_canonical_s(good), message, false, false},
        {"small-order public key", small_order_key(), any_message_signature(), message, false, true},
        {"small-order public key, other message", small_order_key(), any_message_signature(), "x", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ed25519_verify(c.public_key, c.signature, c.text), c.strict);
        // OpenSSL refuses S + L as well, which is why that row expects false from both verifiers.
        EXPECT_EQ(lax_verify(c.public_key, c.signature, c.text), c.lax);
    }
}

TEST(Ed25519, RefusesWrongSizesBeforeVerifying)
{
    const Keys keys = make_keys();
    const Bytes good = sign(keys, message);
    const std::string raw(reinterpret_cast<const char*>(good.data()), good.size());
    EXPECT_TRUE(ed25519_verify(keys.public_key, raw, message));
    // A signature has 64 bytes and a key 32: one byte less, one more, a short key and empty input
    // must each return false.
    EXPECT_FALSE(ed25519_verify(keys.public_key, raw.substr(0, 63), message));
    EXPECT_FALSE(ed25519_verify(keys.public_key, raw + '\0', message));
    EXPECT_FALSE(ed25519_verify(std::span(keys.public_key).first(31), raw, message));
    EXPECT_FALSE(ed25519_verify({}, std::string_view{}, message));
}

} // namespace
} // namespace kd
