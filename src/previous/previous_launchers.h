#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Earlier builds of the launcher, and the removal of their files from the launcher's folder: every
// self-update leaves the replaced executable there as ".kd-<pid>.previous", and such a file goes only
// once its size and SHA-256 prove it one of our own earlier builds.
namespace kd::previous {

// One known earlier build.
struct PreviousBuild {
    std::uint64_t size = 0;
    std::string sha256; // 64 lowercase hexadecimal digits

    bool operator==(const PreviousBuild&) const = default;
};

// An earlier build as a release document lists it, not yet checked.
struct ListedBuild {
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
};

inline constexpr std::uint64_t min_build_size = 1024;
inline constexpr std::uint64_t max_build_size = 100'663'296; // 96 MiB
// A release names at most this many earlier builds for removal.
inline constexpr std::size_t max_release_builds = 48;

// A build whose version is strictly older than the running one, whose size lies within the bounds above
// and whose digest is 64 hexadecimal digits (either case; kept in lowercase); none otherwise.
std::optional<PreviousBuild> validate_previous_build(std::string_view version, std::uint64_t size,
    std::string_view sha256);

// One line of the built-in table: version, size and digest separated by ASCII white space (pieces after
// the third ignored), checked as above; none when anything is missing or wrong.
std::optional<PreviousBuild> parse_previous_build_line(std::string_view line);

// The builds of the built-in table (of the build data), in order, lines that are not builds skipped.
std::vector<PreviousBuild> builtin_previous_builds();

// Takes the first max_release_builds builds a verified release lists and keeps, for the rest of the
// process, those that pass validate_previous_build and are neither in the table nor kept already. When
// the removal has started in this process, a removal thread starts for the new ones. Throws
// LockPoisoned when a holder of the list failed.
void merge_release_builds(std::span<const ListedBuild> listed);

// The body of `launcher_ready`: the first call starts the removal for the table's builds and those the
// releases named so far; later calls do nothing. Throws LockPoisoned like merge_release_builds.
void init_previous_launchers();

// Starts the detached thread "previous-launchers" that scans the launcher's folder for the list; does
// nothing for an empty list or in self-test mode. A thread that cannot be started is given up.
void start_previous_launchers_thread(std::vector<PreviousBuild> list);

// The thread's body: the scan of the running executable's folder.
void previous_launchers_thread(const std::vector<PreviousBuild>& list);

// Removes the files beside the executable that are named ".kd-<n>.previous" (n a process id: 1 to
// 4294967295 in plain decimal), are not the executable itself, are regular files with one name that may
// be written, and have the size and SHA-256 of a build of the list. A folder reached through a link
// (at any level) is not scanned. Nothing is reported; the answer counts the files removed.
std::uint64_t previous_builds_scan(const platform::Path& executable, std::span<const PreviousBuild> list);

// The self-test's check after an upgrade: in self-test mode, for an executable in a folder named
// "KD-upgrade-smoke-..." inside the temporary folder, the scan for the table's builds, on this thread.
// 0 otherwise.
std::uint64_t upgrade_smoke_check(const platform::Path& executable);

// Tests: forget that the removal was started and every build the releases named.
void reset_previous_launchers_for_testing();
// Tests: how removal threads start (the body is handed over; false when it cannot start). Empty
// restores detached guarded threads.
void set_thread_start_for_testing(std::function<bool(std::function<void()>)> start);

} // namespace kd::previous
