#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the Windows platform tests share: a fresh folder of their own, files written and read by the system's
// own calls, reparse points where the system can make them, and the test program run again as another
// process that tries one file operation.
namespace kd::test::windows {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(std::wstring_view relative) const { return m_path / relative; }

private:
    fs::path m_path;
};

void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);

// Makes `link` a reparse point (a directory symbolic link, else a junction) that names the folder `target`;
// false when the system cannot make one, as under Wine.
bool make_folder_link(const fs::path& link, const fs::path& target);
// Makes `link` a file symbolic link to `target`; false when the system cannot.
bool make_file_link(const fs::path& link, const fs::path& target);

// One file operation that another process tries, and the system error it met (0: it succeeded).
enum class Attempt { write, remove, rename_over, rename_away, remove_folder, rename_folder, open_exclusive };
unsigned long attempt_in_other_process(Attempt attempt, const fs::path& path, const fs::path& other = {});

// The entry point of that other process: handles `--attempt` command lines; false for any other one.
bool run_attempt_if_asked(int argc, wchar_t** argv, int& exit_code);

} // namespace kd::test::windows
