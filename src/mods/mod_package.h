#pragma once

#include "common/result.h"
#include "common/strict_json.h"
#include "game/entry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A mod package: the signed description of one optional set of game files that takes the place of files
// the game catalog lists. It travels as a signed envelope {"payload": text, "signature": hex}.
namespace kd::mods {

inline constexpr std::string_view mod_product = "kestrova-c4-mod-v1";
inline constexpr std::size_t max_mod_files = 1024;
inline constexpr std::uint64_t max_mod_file_bytes = 536870912;   // 512 MiB
inline constexpr std::uint64_t max_mod_total_bytes = 2147483648; // 2 GiB

struct ModPackage {
    std::string product;
    std::string id;
    std::uint32_t version = 0;
    std::string title;
    std::string description;
    std::uint64_t min_release = 0; // lowest game catalog sequence the mod fits
    std::uint64_t max_release = 0; // highest one; 0 = no upper bound
    std::vector<std::string> required;  // "requires": ids that must be installed as well
    std::vector<std::string> conflicts; // ids that must not be installed
    std::vector<game::Entry> files;
};

// 1 to 48 characters, each a lowercase ASCII letter, a digit or "-", not starting with "-".
bool mod_id_valid(std::string_view id);

// A package file: an allowed game path other than systextures/crest.utx, layer "mod", 1 byte to 512 MiB,
// a digest of 64 lowercase hexadecimal digits (downloads are compared with that form, so a digest in
// capitals could never be confirmed) and one of the mod file extensions.
bool mod_file_allowed(const game::Entry& entry);

// Verifies an envelope with the built-in catalog key and reads its payload under the strict rules:
// exactly the ten keys, each once, integers of their types, and nothing after the object.
// `badMod` for a malformed envelope or payload or a package rule it breaks; `signature` for a signature
// that is not 64 bytes of hexadecimal text or does not verify over the payload's UTF-8 bytes.
Result<ModPackage> verify_mod_envelope(const json::Value& envelope);

// The sum of the package's file sizes.
std::uint64_t mod_bytes(const ModPackage& package);

} // namespace kd::mods
