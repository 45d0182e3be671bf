#include "common/sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

// SHA-256 through the system's CNG provider, which uses the processor's SHA instructions where it has them.
namespace kd {

namespace {

// A hash that cannot be created or fed means the crypto provider is unusable; no caller could do anything
// sensible with a wrong digest, so this ends the process rather than lie.
void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

// The provider is opened once for the process; every hash object is made from it. Its flag lets one
// object be reused after finishing, which the objects here never need.
BCRYPT_ALG_HANDLE provider()
{
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        require(succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
        return opened;
    }();
    return handle;
}

} // namespace

struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_context(new Context)
{
    // With no object buffer given, the system allocates and frees the hash object itself.
    require(succeeded(BCryptCreateHash(provider(), &m_context->hash, nullptr, 0, nullptr, 0, 0)));
}

Sha256::~Sha256()
{
    if (m_context) {
        if (m_context->hash)
            BCryptDestroyHash(m_context->hash);
        delete m_context;
    }
}

void Sha256::update(std::span<const std::byte> bytes)
{
    require(m_context != nullptr && m_context->hash != nullptr);
    // BCryptHashData takes at most 4 GiB - 1 per call.
    constexpr std::size_t max_piece = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), max_piece);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
        require(succeeded(BCryptHashData(m_context->hash, data, static_cast<ULONG>(piece), 0)));
        bytes = bytes.subspan(piece);
    }
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    require(m_context != nullptr && m_context->hash != nullptr);
    std::array<std::uint8_t, 32> digest{};
    require(succeeded(BCryptFinishHash(m_context->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)));
    // A finished CNG hash takes no more input: release it now, so that a second finish() fails loudly.
    BCryptDestroyHash(m_context->hash);
    m_context->hash = nullptr;
    return digest;
}

} // namespace kd
