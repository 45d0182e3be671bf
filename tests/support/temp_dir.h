#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kd::test {

// A fresh folder under the system's temporary folder, removed with everything in it (links are removed,
// never followed) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// Writes bytes to a file, creating its missing parent folders; aborts the test program on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of a file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The path with every link and "." or ".." resolved, as the system sees it; empty when it cannot be resolved.
std::string real(const std::filesystem::path& path);

} // namespace kd::test
