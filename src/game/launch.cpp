/*
 * Starts the game from a root folder after a chain of checks, and answers whether a folder holds
 * the client files and whether its game runs. The launch checks and opens the folders, refuses
 * while an update is pending, requires the client files, then opens L2.exe once and uses that one
 * handle for the size, the digest and the start. Each step picks the text key of its failure, so
 * the order of the steps decides what is reported when several things are wrong. Nothing is kept
 * between calls: the open handles are locals of the launch.
 */
#include "game/launch.h"

#include "common/build_data.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "common/shell_link.h"
#include "common/text_keys.h"
#include "game/folder.h"

#include <cstdio>
#include <vector>

namespace kd::game {

namespace {

using platform::Path;

constexpr std::string_view working_folder_name = ".kestrova-update";
constexpr std::string_view pending_marker_name = "pending";

// A probe where a missing object answers `absent_key`.
Status require_present(const Path& path, Expect expect, TextKey absent_key)
{
    auto probed = probe_path(path, expect);
    if (!probed)
        return std::move(probed).error();
    // A failed probe keeps its own key; just the plain absence gets the caller's.
    if (*probed == Probe::absent)
        return fail(absent_key, "missing: " + path.string());
    return {};
}

Result<platform::Dir> pin_existing(const Path& folder)
{
    auto dir = open_dir_handle(folder, Create::no);
    if (!dir)
        return std::move(dir).error();
    // An absent folder arrives as a success holding an empty optional, so it needs this second
    // test before the inner value is moved out.
    if (!*dir)
        return fail(keys::noGame, "missing: " + folder.string());
    return std::move(**dir);
}

} // namespace

Result<platform::Process> game_launch(const Path& root)
{
    if (shell::is_self_test())
        return fail(keys::gameStart, "no game in self-test mode");

    // The canonical form only checks the root; the root is used as given.
    if (auto valid = validate_root(root, Strict::no); !valid)
        return std::move(valid).error();

    Path system = root / "system";
    Path working = root / working_folder_name;
    auto root_pin = pin_existing(root);
    if (!root_pin)
        return std::move(root_pin).error();
    auto system_pin = pin_existing(system);
    if (!system_pin)
        return std::move(system_pin).error();
    // Unlike the two folders above, this one may be absent: an empty optional is no error here,
    // and a failure to open it still ends the launch.
    auto working_pin = open_dir_handle(working, Create::no);
    if (!working_pin)
        return std::move(working_pin).error();

    // Comes before the client files are looked for, so a root with an unfinished update and
    // missing files reports changedPlan, not noGame.
    auto pending = probe_path(working / pending_marker_name, Expect::file);
    if (!pending)
        return std::move(pending).error();
    if (*pending == Probe::present)
        return fail(keys::changedPlan, "an update was begun and not finished");

    for (std::string_view name : required_client_files)
        if (auto present = require_present(system / name, Expect::file, keys::noGame); !present)
            return std::move(present).error();

    Path executable = system / "L2.exe";
    auto exe = open_file_read(executable);
    // The unsafePath or disk key of the open is replaced by gameRead; the detail text survives.
    if (!exe)
        return fail(keys::gameRead, std::move(exe).error().detail);
    // Taken before the bytes are read: the start refuses the file when it has changed since.
    auto attributes = exe->info();
    if (!attributes)
        return fail(keys::gameRead, std::move(attributes).error().detail);
    if (auto checked = game_exe_hash_check(*exe); !checked)
        return std::move(checked).error();

    if (game_running(root))
        return fail(keys::alreadyRunning, "the game of this root runs");

    // The executable and the folders are still open here and close on return.
    return game_start_process(*exe, system, *attributes);
}

Result<platform::Process> game_start_process(const platform::File& executable, const Path& working_dir,
    std::optional<platform::FileInfo> checked)
{
    // Stays 0 when the start fails without a system code; the log then says "unknown" and the
    // switch falls through to gameStart.
    std::uint32_t code = 0;
    auto started = platform::current().start_process(
        {.program = executable, .working_dir = working_dir, .checked = std::move(checked)}, code);
    if (started)
        return started;
    std::string detail = std::move(started).error().detail;
    if (code != 0)
        std::fprintf(stderr, "L2.exe OS error %u (%s)\n", code, detail.c_str());
    else
        std::fprintf(stderr, "L2.exe OS error unknown (%s)\n", detail.c_str());
    switch (code) {
    case 5:
        return fail(keys::gameRead, std::move(detail));
    case 740:
        return fail(keys::elevation, std::move(detail));
    case 623:
        return fail(keys::gameDll623, std::move(detail));
    default:
        return fail(keys::gameStart, std::move(detail));
    }
}

Status game_exe_hash_check(platform::File& executable)
{
    // The digest must cover the file from its first byte, wherever the handle stood before.
    if (auto rewound = executable.seek(0); !rewound)
        return fail(keys::gameRead, std::move(rewound).error().detail);
    // One byte more than expected tells an exact file from a longer one.
    Sha256 hash;
    std::vector<std::byte> buffer(game_exe_size + 1);
    std::size_t total = 0;
    // A read may deliver less than asked for, so reading goes on until the buffer is full or the
    // file ends. A file 10 bytes too long stops at game_exe_size + 1, and that is the length the
    // message names.
    while (total < buffer.size()) {
        auto n = executable.read(std::span(buffer).subspan(total));
        if (!n)
            return fail(keys::gameRead, std::move(n).error().detail);
        if (*n == 0)
            break;
        total += *n;
    }
    if (total != game_exe_size)
        return fail(keys::gameMismatch, "L2.exe is " + std::to_string(total) + " bytes long");
    hash.update(std::span<const std::byte>(buffer.data(), total));
    if (hex_lower(hash.finish()) != build_data().game_exe_sha256)
        return fail(keys::gameMismatch, "L2.exe has another digest");
    return {};
}

// A link, an object of the wrong kind or a disk failure gives false just like a missing file.
// Contents are not read, so true says nothing about the digest.
bool game_folder_valid(const Path& root)
{
    Path system = root / "system";
    auto folder = probe_path(system, Expect::folder);
    if (!folder || *folder != Probe::present)
        return false;
    for (std::string_view name : required_client_files) {
        auto file = probe_path(system / name, Expect::file);
        if (!file || *file != Probe::present)
            return false;
    }
    return true;
}

bool game_running(const Path& root)
{
    // By the file, whatever the process is called: under Wine the game's process is Wine's loader, which
    // holds the game's executable mapped and open.
    auto processes = platform::current().processes_using(root / "system" / "L2.exe");
    // A failed query counts as not running.
    return processes && !processes->empty();
}

} // namespace kd::game
