#pragma once

#include <cstdint>
#include <string>

namespace kd::game {

// One file of a catalog: its path below the game root ('/'-separated), size, SHA-256 (64 lowercase
// hexadecimal digits) and layer ("base", "patch", "component"; "initial" for the built-in initial files,
// "mod" for files laid over the catalog by a mod).
struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string layer;

    bool operator==(const Entry&) const = default;
};

} // namespace kd::game
