/*
 * Makes the temporary folder with mkdtemp and resolves paths with realpath.
 */
#include "support/temp_dir.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <stdlib.h>

namespace kd::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp; mkdtemp then replaces the six X
    // characters in place.
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/kd-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    m_path = pattern;
}

std::string real(const std::filesystem::path& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : "";
}

} // namespace kd::test
