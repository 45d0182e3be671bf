#pragma once

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The operating-system primitives the launcher needs, one virtual function each. What to rename,
// when to retry and what a failure means stay in the modules above; this layer only translates
// native failures into text keys (almost always `disk`) with the native detail.
//
// Implementations: platform/linux (real), platform/fake (tests: real files, injected failures),
// platform/windows (later). The instance is installed once at start-up, before any thread starts.
namespace kd::platform {

using Path = std::filesystem::path;

enum class Kind {
    absent,    // nothing at the path (the path or one of its parents does not exist)
    file,      // a regular file
    directory, // a real folder
    link,      // a symbolic link, junction or other reparse point: never followed
    other,     // FIFO, socket, device: never opened as a file
};

struct FileInfo {
    Kind kind = Kind::absent;
    std::uint64_t size = 0;
    // Windows file times: 100-ns units since 1601-01-01 UTC.
    std::uint64_t write_time = 0;
    std::uint64_t creation_time = 0;
    std::uint64_t links = 0;  // names the file has (hard links); 0 when unknown
    bool read_only = false;   // Windows' read-only attribute; here: the owner may not write
    // Which file this is: device and inode (Windows: volume serial number and file id); 0 when unknown.
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    // When the file's data or attributes last changed (a Windows file time; Windows' ChangeTime, the
    // inode's change time here): a writer cannot change the file without changing this.
    std::uint64_t change_time = 0;
};

// Whether two attributes name the same file with the same size and change time.
bool same_file_unchanged(const FileInfo& a, const FileInfo& b);

// An owned native handle (descriptor on Linux). Move-only; closes in its destructor.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t native) : m_native(native) { }
    Handle(Handle&& other) noexcept : m_native(std::exchange(other.m_native, -1)) { }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    bool valid() const { return m_native != -1; }
    std::intptr_t native() const { return m_native; }
    void reset();

private:
    std::intptr_t m_native = -1;
};

// An open folder, held to pin it. Where the system cannot deny moving a held folder (Linux), every
// operation still refuses a link that was put in its place: paths are looked up without following any.
struct Dir {
    Handle handle;
    Path path;
};

// An open file.
class File {
public:
    File() = default;
    File(Handle handle, Path path) : m_handle(std::move(handle)), m_path(std::move(path)) { }

    bool valid() const { return m_handle.valid(); }
    const Path& path() const { return m_path; }
    // The file's name after it was moved while open.
    void set_path(Path path) { m_path = std::move(path); }
    std::intptr_t native() const { return m_handle.native(); }
    void close() { m_handle.reset(); }

    // Reads up to buffer.size() bytes at the current position; 0 at the end of the file.
    Result<std::size_t> read(std::span<std::byte> buffer);
    // Writes all bytes at the current position.
    Status write(std::span<const std::byte> bytes);
    Status write(std::string_view bytes);
    // Flushes the file's data to the disk.
    Status flush();
    Status seek(std::uint64_t offset);
    Result<FileInfo> info();

private:
    Handle m_handle;
    Path m_path;
};

// A program to start from a file that is already open (and was checked through that handle), never by its
// path again.
struct StartRequest {
    const File& program;
    std::vector<std::string> arguments; // after the program's own name, which is its path; none for the game
    Path working_dir;
    // Native handles the program keeps open under the same numbers (so that it can be handed a file as
    // /proc/self/fd/N); every other handle is closed for it. None for the game.
    std::vector<std::intptr_t> inherited;
    // The program file's attributes when its bytes were checked: the start fails (no system code) unless
    // the open file still is that file, unchanged, once the new process has it. A program that must be
    // started by its path (a Windows program through Wine) also fails unless that path names the open file
    // before the start and once the process has opened it.
    std::optional<FileInfo> checked;
};

struct Process {
    std::uint32_t pid = 0;
    Handle handle; // a pidfd on Linux
};

struct ProcessEntry {
    std::uint32_t pid = 0;
    Path image; // the executable's path as the system reports it
};

// The single-instance guard of one name (a named event on Windows). `first`: this process holds the
// guard, and `listener` is what wait_instance_signal() waits on; `signalled`: another process of this
// user held it and has been told that one more instance started.
enum class InstanceClaim { first, signalled };
struct SingleInstance {
    InstanceClaim claim = InstanceClaim::first;
    Handle listener;
};

// Registry-like value store of the current user (Windows statuses: 0 ok, 2 value missing, 3 key missing).
enum class ValueType { string, other };
struct StoredValue {
    ValueType type = ValueType::string;
    std::u16string text;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Files and folders. No call follows a link, at the last component or on the way to it.
    virtual Result<FileInfo> probe(const Path& path) = 0;               // lstat: absent is not a failure
    virtual Result<Dir> open_dir(const Path& path) = 0;                  // existing real folder only
    virtual Status create_dir(const Path& path) = 0;                     // one level; parent must exist
    virtual Result<File> open_read(const Path& path) = 0;                // regular file only, never blocks
    virtual Result<File> create_new(const Path& path) = 0;               // exclusive: fails when anything exists
    virtual Result<File> open_lock_file(const Path& path) = 0;           // read/write, created, never truncated,
                                                                         // exclusive (a second open fails at once)
    virtual Status rename_replace(const Path& from, const Path& to) = 0;
    virtual Status rename_no_replace(const Path& from, const Path& to) = 0;
    virtual Status remove_file(const Path& path) = 0;
    virtual Status remove_empty_dir(const Path& path) = 0;
    virtual Result<std::vector<std::string>> list_dir(const Path& path) = 0; // names, without . and ..
    virtual Result<Path> final_path(const Path& path) = 0;               // every link resolved
    virtual Result<std::uint64_t> free_space(const Path& path) = 0;      // of the volume holding path
    // A file time (as FileInfo holds them) no later than any time stamp that a change made to a file from
    // now on can get: file systems stamp changes from a clock that ticks coarsely, so a change made later in
    // the tick of a file's last one may leave its times as they were. 0 when unknown.
    virtual std::uint64_t file_time_floor() = 0;

    // Process and environment.
    virtual Result<Path> executable_path() = 0;
    // The user's private temporary folder: kestrova-drulk-<uid> below $TMPDIR (or /tmp), a real folder of this
    // user with no access for anyone else; `disk` when it cannot be made so.
    virtual Result<Path> temp_dir() = 0;
    virtual std::optional<std::string> env(const std::string& name) = 0;
    virtual std::vector<std::string> command_line() = 0;                 // program path first
    virtual std::uint32_t process_id() = 0;
    virtual unsigned processor_count() = 0;                              // 0 when unknown

    // Starts the program of the open file in the given working folder, with the launcher's environment and
    // standard streams; it inherits no other handle than those asked for. On failure error_code is the system's
    // error code in Windows numbering (2 not found, 5 access denied, ...), or 0 when the failure carries none.
    virtual Result<Process> start_process(const StartRequest& request, std::uint32_t& error_code) = 0;
    // Waits for the end of a started process: its exit code.
    virtual Result<int> wait_process(Process& process) = 0;
    // Running processes with their image paths; processes that cannot be read are skipped.
    virtual Result<std::vector<ProcessEntry>> process_list() = 0;
    // The ids of the processes other than this one that have the file at the path open or mapped (as their
    // image, a loaded module or an open file), whatever their names: the same file by identity (device and
    // inode; volume and file id), under whichever name they opened it. Processes that cannot be read are
    // skipped. Fails when the file's identity cannot be read (for example, nothing is at the path).
    virtual Result<std::vector<std::uint32_t>> processes_using(const Path& file) = 0;
    // Waits at most `limit` for the end of any process of this id (not only a started one): true when it
    // ended, false at the limit. Fails when the process cannot be opened (gone, or no such id).
    virtual Result<bool> wait_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) = 0;
    // Runs body on a new thread with a stack of at least stack_bytes and waits for it to end. Fails, without
    // running body, when the thread cannot be created. An exception that escapes body is a fatal error.
    virtual Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) = 0;

    // Claims the single-instance guard of the name for this process, or signals its holder. Fails when the
    // guard cannot be had at all; the caller then goes on without one.
    virtual Result<SingleInstance> claim_instance(const std::string& name) = 0;
    // Blocks until at least one other instance has signalled since the last call; every signal pending by
    // then is taken, so several starts meanwhile count as one. Only processes of this user can signal.
    // Fails when the guard can no longer be waited on.
    virtual Status wait_instance_signal(const Handle& listener) = 0;

    // Current user's value store: status 0 and the value, or 2 / 3 / another failure status.
    virtual std::uint32_t get_value(const std::u16string& key, const std::u16string& name, StoredValue& out) = 0;
    virtual std::uint32_t set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value) = 0;
    virtual std::uint32_t delete_value(const std::u16string& key, const std::u16string& name) = 0;

    // Closes a native handle (used by Handle).
    virtual void close_native(std::intptr_t native) noexcept = 0;
    virtual Result<std::size_t> read(std::intptr_t native, std::span<std::byte> buffer) = 0;
    virtual Status write(std::intptr_t native, std::span<const std::byte> bytes) = 0;
    virtual Status flush(std::intptr_t native) = 0;
    virtual Status seek(std::intptr_t native, std::uint64_t offset) = 0;
    virtual Result<FileInfo> info(std::intptr_t native) = 0;

    // Flushes the entries of a folder (the renames and removals made in it) to the disk. Nothing to do
    // where the system keeps them durable by itself.
    virtual Status flush_dir(const Path& folder) = 0;
    // Gives the open file the permission bits of the file at source (a link there is not followed), so
    // that an executable written anew can still be started. Nothing to do on Windows.
    virtual Status copy_mode(const Path& source, std::intptr_t target) = 0;
    // Removes the name the open file was opened under, but only while that name still refers to this
    // very file. (On Windows the open file is marked for deletion and goes when its handle closes.)
    virtual Status remove_open_file(const File& file) = 0;
    // Gives the file at `from` a second name `to` (a hard link), failing when anything is at `to`.
    virtual Status link_no_replace(const Path& from, const Path& to) = 0;
    // Moves the open file to `to`, replacing what is there, and gives it that path. Windows moves it through
    // its own handle: a file held open without shared deletion cannot be moved by its name.
    virtual Status rename_open_file(File& file, const Path& to) = 0;
    // Whether a file can be renamed over a running program's file. Where it can, the self-update keeps the
    // old build under a second name with a hard link and replaces the launcher's name in one step; where it
    // cannot (Windows refuses to replace or delete a mapped image, but lets it move), the old build moves
    // to the second name first and the name stays empty until the new build takes it.
    virtual bool replaces_running_program() const = 0;
    // Flushes the data of several open files to the disk, in one go where the system can: the same outcome
    // as flushing each, without waiting for the disk once per file. Each file was opened by create_new or
    // open_to_flush (Windows flushes only a file open for writing).
    virtual Status flush_files(std::span<const std::intptr_t> natives) = 0;
    // An existing regular file, opened so that flush_files can make bytes written earlier durable; it is
    // neither read nor written through this handle.
    virtual Result<File> open_to_flush(const Path& path) = 0;
    // Asks the system to start writing the open file's data to the disk without waiting for it, so that a
    // later flush of it finds less to do. A hint: it never fails, and where the system has no such call it
    // does nothing.
    virtual void start_writeback(std::intptr_t native) noexcept = 0;
};

// The installed implementation. Installing is done once, before any thread starts.
Platform& current();
void install(Platform* platform);

} // namespace kd::platform
