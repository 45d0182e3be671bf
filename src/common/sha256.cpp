#include "common/sha256.h"

#include "common/hex.h"

#include <utility>

// What does not depend on the crypto provider (sha256_openssl.cpp on Linux, sha256_windows.cpp on Windows).
namespace kd {

Sha256::Sha256(Sha256&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) { }

Sha256& Sha256::operator=(Sha256&& other) noexcept
{
    if (this != &other)
        std::swap(m_context, other.m_context);
    return *this;
}

void Sha256::update(std::string_view bytes)
{
    update(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    auto digest = hash.finish();
    return hex_lower(digest);
}

} // namespace kd
