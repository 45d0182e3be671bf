#pragma once

#include "../../tools/catalog_text.h"
#include "common/build_data.h"
#include "game/entry.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Keys and signed catalogs made in the test, and build data that trusts them.
namespace kd::test {

// An Ed25519 key pair, the same for the same seed.
class SigningKey {
public:
    explicit SigningKey(std::uint8_t seed = 1);

    const std::array<std::uint8_t, 32>& public_key() const { return m_public; }
    // The 64 raw bytes of the signature of bytes.
    std::string sign(std::string_view bytes) const;

private:
    std::array<std::uint8_t, 32> m_public{};
    std::array<std::uint8_t, 64> m_secret{};
};

using tools::CatalogHeader;

// Catalog and list texts in the built-in form (compact; keys in the built-in order).
std::string catalog_text(const CatalogHeader& header, const std::vector<game::Entry>& files);
std::string entries_text(const std::vector<game::Entry>& entries);

// The entry of a file with this content.
game::Entry entry_for(std::string path, std::string_view content, std::string layer = "base");

// The build data of the process with key as the catalog key and these built-ins, each signed with key.
BuildData signed_build_data(const SigningKey& key, std::string builtin_catalog, std::string builtin_initial_list);

// Installs build data for the scope and puts back the data before it on destruction. Only where no other
// thread reads the build data.
class ScopedBuildData {
public:
    explicit ScopedBuildData(BuildData data);
    ~ScopedBuildData();
    ScopedBuildData(const ScopedBuildData&) = delete;
    ScopedBuildData& operator=(const ScopedBuildData&) = delete;

private:
    BuildData m_saved;
};

} // namespace kd::test
