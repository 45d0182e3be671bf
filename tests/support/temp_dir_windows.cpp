/*
 * Makes the temporary folder by trying random names until one is new, and resolves paths through
 * std::filesystem.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace kd::test {

TempDir::TempDir()
{
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        std::fprintf(stderr, "no temporary folder: %s\n", ec.message().c_str());
        std::abort();
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory() fails on an existing folder, so a taken name is never shared.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("kd-test-" + std::to_string(random() % 1'000'000'000));
        // A false result means a taken name or an error; either uses up one of the 100 attempts.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    std::fprintf(stderr, "cannot make a temporary folder below %s\n", base.string().c_str());
    std::abort();
}

std::string real(const std::filesystem::path& path)
{
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    // A path that does not exist makes canonical() set ec, which gives the empty text.
    return ec ? std::string() : resolved.string();
}

} // namespace kd::test
