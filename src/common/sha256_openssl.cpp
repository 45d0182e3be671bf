#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace kd {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

namespace {

// A digest context that cannot be created or fed means the crypto library is unusable; no caller
// could do anything sensible with a wrong digest, so this ends the process rather than lie.
void require(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

Sha256::Sha256() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    require(m_context->md != nullptr);
    require(EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256()
{
    if (m_context) {
        EVP_MD_CTX_free(m_context->md);
        delete m_context;
    }
}

void Sha256::update(std::span<const std::byte> bytes)
{
    require(m_context != nullptr);
    if (!bytes.empty())
        require(EVP_DigestUpdate(m_context->md, bytes.data(), bytes.size()) == 1);
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    require(m_context != nullptr);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_context->md, digest.data(), &length) == 1 && length == digest.size());
    return digest;
}

} // namespace kd
