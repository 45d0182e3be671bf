/*
 * Makes repeatable signing keys and signed build data, and swaps that data into the process for
 * one scope. A test signs its catalog and list with a key, and the same key's public half goes
 * into the build data.
 */
#include "support/signing.h"

#include "common/sha256.h"

#include <sodium.h>

#include <cstdlib>

namespace kd::test {

SigningKey::SigningKey(std::uint8_t seed)
{
    // A positive result means the library was already set up, so only a negative one is fatal.
    if (sodium_init() < 0)
        std::abort();
    std::array<std::uint8_t, 32> seed_bytes{};
    // The cast keeps the low eight bits: seed 1 gives bytes 31 to 62, and seed 9 starts at 279 -
    // 256 = 23.
    for (std::size_t i = 0; i < seed_bytes.size(); ++i)
        seed_bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
    crypto_sign_seed_keypair(m_public.data(), m_secret.data(), seed_bytes.data());
}

std::string SigningKey::sign(std::string_view bytes) const
{
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), m_secret.data());
    return signature;
}

std::string catalog_text(const CatalogHeader& header, const std::vector<game::Entry>& files)
{
    return tools::catalog_text(header, files);
}

std::string entries_text(const std::vector<game::Entry>& entries)
{
    return tools::entries_text(entries);
}

game::Entry entry_for(std::string path, std::string_view content, std::string layer)
{
    return game::Entry{std::move(path), content.size(), sha256_hex(content), std::move(layer)};
}

BuildData signed_build_data(const SigningKey& key, std::string builtin_catalog, std::string builtin_initial_list)
{
    BuildData data = build_data();
    data.catalog_public_key = key.public_key();
    // Each text is signed before it is moved from.
    data.builtin_catalog_signature = key.sign(builtin_catalog);
    data.builtin_catalog = std::move(builtin_catalog);
    data.builtin_initial_signature = key.sign(builtin_initial_list);
    data.builtin_initial_list = std::move(builtin_initial_list);
    return data;
}

ScopedBuildData::ScopedBuildData(BuildData data) : m_saved(build_data())
{
    replace_build_data(std::move(data));
}

ScopedBuildData::~ScopedBuildData()
{
    // Nested scopes must end in reverse order, since each puts back what it found.
    replace_build_data(std::move(m_saved));
}

} // namespace kd::test
