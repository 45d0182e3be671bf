#include "support/programs.h"

#include "support/temp_dir.h"

namespace kd::test {

namespace fs = std::filesystem;

std::string small_program()
{
    // The game stand-in ends at once when nothing in its environment asks for more.
    return read_file(KD_FAKE_GAME);
}

void make_runnable(const fs::path&)
{
    // Any file can be started on Windows.
}

bool runnable(const fs::path& path)
{
    return fs::is_regular_file(path);
}

} // namespace kd::test
