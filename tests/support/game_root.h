#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd::test {

// The fake game program padded with zero bytes to `size` (the expected game executable's size by default).
std::string fake_game_bytes(std::uint64_t size = 262'144);

// Makes a complete client below root: system/ with every required file, L2.exe being the padded fake game
// (executable). Makes the digest of that L2.exe the expected one and answers it.
std::string make_game_root(const std::filesystem::path& root);

} // namespace kd::test
