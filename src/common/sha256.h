#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kd {

// Streaming SHA-256 over the crypto library. Move-only; finish() may be called once, after which the
// object takes no more input.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes);
    std::array<std::uint8_t, 32> finish();

private:
    struct Context;
    Context* m_context = nullptr;
};

// Lowercase hexadecimal SHA-256 of the bytes (64 digits).
std::string sha256_hex(std::string_view bytes);

} // namespace kd
