/*
 * Builds a client tree whose executable is the padded fake game, and replaces the build data so
 * that its digest is the expected one.
 */
#include "support/game_root.h"

#include "common/build_data.h"
#include "common/sha256.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>

namespace kd::test {

std::string fake_game_bytes(std::uint64_t size)
{
    std::string bytes = read_file(KD_FAKE_GAME);
    // resize() below would cut a longer program short, so that case aborts as well.
    if (bytes.empty() || bytes.size() > size) {
        std::fprintf(stderr, "fake game %s is missing or longer than %llu bytes\n", KD_FAKE_GAME,
            static_cast<unsigned long long>(size));
        std::abort();
    }
    bytes.resize(size, '\0');
    return bytes;
}

std::string make_game_root(const std::filesystem::path& root)
{
    std::string exe = fake_game_bytes();
    auto system = root / "system";
    write_file(system / "L2.exe", exe);
    std::filesystem::permissions(system / "L2.exe", std::filesystem::perms::owner_all
            | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
    for (const char* name : {"l2.ini", "Core.dll", "Engine.dll", "nwindow.dll"})
        write_file(system / name, name);
    BuildData data = build_data();
    // Only the digest changes in the copy, so the other build data stay as they were.
    data.game_exe_sha256 = sha256_hex(exe);
    replace_build_data(data);
    return data.game_exe_sha256;
}

} // namespace kd::test
