#include "support/programs.h"

#include "support/temp_dir.h"

namespace kd::test {

namespace fs = std::filesystem;

std::string small_program()
{
    // A real executable rather than a script: a build is started from its open descriptor, which a
    // script's interpreter could not reopen.
    return read_file("/bin/true");
}

void make_runnable(const fs::path& path)
{
    fs::permissions(path, fs::perms::owner_all);
}

bool runnable(const fs::path& path)
{
    return fs::is_regular_file(path) && (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

} // namespace kd::test
