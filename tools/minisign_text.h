#pragma once

// Writes minisign key and signature texts exactly as the minisign tool does, from a key pair made with
// libsodium. Shared by the build-data generator (development keys, demo packages) and the tests;
// header-only so that it needs nothing the generator cannot link.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kd::tools {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// A key pair from a 32-byte seed; the key id is taken from the seed too.
inline MinisignKey minisign_key_from_seed(const std::array<unsigned char, 32>& seed)
{
    MinisignKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    crypto_generichash(key.key_id.data(), key.key_id.size(), seed.data(), seed.size(), nullptr, 0);
    return key;
}

inline std::string minisign_base64(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

inline std::string minisign_bytes(std::string_view algorithm, const std::array<unsigned char, 8>& key_id,
    const unsigned char* data, std::size_t size)
{
    std::string out(algorithm);
    out.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    out.append(reinterpret_cast<const char*>(data), size);
    return out;
}

// The tool shows the key id as one little-endian 64-bit number in upper-case hexadecimal.
inline std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id)
{
    std::string out;
    char digits[3];
    for (std::size_t i = key_id.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
        out += digits;
    }
    return out;
}

// The two lines of a public key file.
inline std::string minisign_public_key_text(const MinisignKey& key)
{
    return "untrusted comment: minisign public key " + minisign_key_id_text(key.key_id) + "\n"
        + minisign_base64(minisign_bytes("Ed", key.key_id, key.public_key.data(), key.public_key.size())) + "\n";
}

// The four lines of a signature file: prehashed ("ED", BLAKE2b-512 of the bytes) or legacy ("Ed").
inline std::string minisign_signature_text(const MinisignKey& key, std::string_view bytes,
    std::string_view trusted_comment, bool prehashed = true)
{
    unsigned char digest[crypto_generichash_BYTES_MAX];
    const unsigned char* message = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t message_size = bytes.size();
    if (prehashed) {
        crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
        message = digest;
        message_size = sizeof digest;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message, message_size, key.secret_key.data());

    std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
    global_message += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
        global_message.size(), key.secret_key.data());

    return "untrusted comment: signature from minisign secret key\n"
        + minisign_base64(minisign_bytes(prehashed ? "ED" : "Ed", key.key_id, signature, sizeof signature)) + "\n"
        + "trusted comment: " + std::string(trusted_comment) + "\n"
        + minisign_base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

} // namespace kd::tools
