#pragma once

#include "common/result.h"
#include "game/entry.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every path the launcher touches inside a game folder goes through these operations: which folders may
// be roots, the canonical form of a folder, probing and opening without following links, atomic writes and
// hashing against catalog entries. Free functions without shared state, safe on any thread. Failures are
// `unsafePath` (not allowed, or a link or an object of the wrong kind where a folder or file is expected),
// `protected` (the root overlaps the test patch folder) or `disk` (any other file-system failure).
namespace kd::game {

using platform::Path;

enum class Expect { file, folder };
enum class Probe { absent, present };
enum class Create { no, yes };
enum class Strict { no, yes };

// Which lexical rules a root text must meet: those of Windows (a drive-letter prefix such as `C:` followed
// by a separator) or of this system (an absolute path). Both then need a parent, and every piece between
// separators (`\` or `/` on Windows, `/` here) must not end with `.` or a space and must hold no `:` unless
// it is exactly two bytes long. A text holding a NUL is never allowed.
enum class RootRules { windows, posix };
bool root_text_allowed(std::string_view text, RootRules rules);

// The canonical form of an acceptable game root: `unsafePath`, `protected` or `disk` otherwise. Strict is
// set where the folder is to be written or offered as a root; without it the test patch folder itself is
// accepted. The form is a comparison key (compared byte for byte, hashed): never open a file through it.
Result<std::string> validate_root(const Path& root, Strict strict);

// The folder's final path (every link resolved; for a folder that does not exist yet, its parent's final
// path joined with its own name) as valid UTF-8, lowercased: `unsafePath` or `disk` when it cannot be made.
Result<std::string> canonical_path(const Path& folder);

// Absent, present (a real folder or file as expected), or `unsafePath` (a link, at the path or on the way to
// it, or an object of another kind) or `disk`. Never follows a link.
Result<Probe> probe_path(const Path& path, Expect expect);

// An open handle that pins the folder for as long as the caller keeps it; none when the folder is absent
// and not created. With Create::yes a missing folder is created (its parent must exist).
Result<std::optional<platform::Dir>> open_dir_handle(const Path& folder, Create create);

// A regular file opened for reading: `unsafePath` or `disk` (also when it is absent).
Result<platform::File> open_file_read(const Path& file);

// A new file open for writing: `disk` when anything exists at the path or it cannot be created.
Result<platform::File> create_file_write(const Path& file);

// Writes the bytes through a temporary file beside the target (its extension replaced by "tmp"), flushed to
// the disk and renamed over the target, then flushes the folder so that the rename is on the disk too. A
// stale temporary is removed first. A folder or link at the target gives `unsafePath`; nothing of the
// temporary is left after a failure.
Status write_file_atomic(const Path& target, std::string_view bytes);

// Whether a file may also be reached by another name (a hard link): staging files the launcher moves into the
// game folder must be its own, never an inode someone else can still write.
enum class Links { any, single };

// Whether the file has the entry's size and SHA-256; false when it is absent or its size differs (then it is
// not read). `unsafePath` or `disk` when it cannot be probed, opened or read; with Links::single also
// `unsafePath` for a file with more than one name.
Result<bool> file_matches_entry(const Path& file, const Entry& entry, Links links = Links::any);

// The SHA-256 (lowercase hexadecimal) of the rest of an open file, read in 256 KiB blocks: `disk` on a read
// failure.
Result<std::string> sha256_of_file(platform::File& file);

// A failure of the file system as `disk`, unless it is a link or an object of the wrong kind in the way, which
// stays `unsafePath`.
Error disk_or_unsafe(Error error);

// The wall clock in whole seconds since 1970-01-01 UTC; 0 when it reads earlier.
std::uint64_t unix_now();

// The user's profile folder: USERPROFILE when set and absolute, else HOME when absolute (by its final path
// when it has one); else none.
std::optional<Path> profile_dir();
// The profile folder joined with "Desktop"; none without a profile folder.
std::optional<Path> desktop_dir();
// The Desktop folder joined with "Kestrova Project/patch/path-2": the offline source of patch-layer files and
// a folder no root may overlap.
std::optional<Path> test_patch_dir();

// The default game root: in self-test mode the temporary folder joined with "KD-ui-<process id>"; else the
// launcher's folder when it holds a file system/L2.exe (links followed), else that folder joined with
// "Client". Empty when the launcher's own path (or in self-test the temporary folder) cannot be had, which
// no root check accepts.
Path default_client_dir();

} // namespace kd::game
