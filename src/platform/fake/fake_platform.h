#pragma once

#include "common/text_keys.h"
#include "platform/fake/fake_value_store.h"
// The fake's files and processes are real ones, through the platform of the system the tests run on.
#if defined(_WIN32)
#include "platform/windows/windows_platform.h"
#else
#include "platform/linux/linux_platform.h"
#endif

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The platform of the tests: real files and processes through the Linux platform, plus failures on demand
// (tests run as root, so permission bits cannot make an operation fail) and replaceable process facts.
// Every member is safe to call from several threads.
namespace kd::platform {

#if defined(_WIN32)
using RealPlatform = WindowsPlatform;
#else
using RealPlatform = LinuxPlatform;
#endif

enum class Operation {
    probe,
    open_dir,
    create_dir,
    open_read,
    create_new,
    open_lock_file,
    rename_replace,
    rename_no_replace,
    remove_file,
    remove_empty_dir,
    list_dir,
    final_path,
    free_space,
    executable_path,
    temp_dir,
    start_process,
    wait_process,
    process_list,
    processes_using,
    read,
    write,
    flush,
    seek,
    info,
    flush_dir,
    copy_mode,
    remove_open_file,
    link_no_replace,
    open_to_flush,
};

// One call as the fake saw it: the operation and its path (for a rename also the target; for read, write,
// flush, seek and info the path the handle was opened with).
struct Call {
    Operation operation = Operation::probe;
    std::string path;
    std::string other;
};

// One injected failure. It matches calls of its operation whose path contains path_contains (either path of a
// rename; for read, write, flush, seek and info the path the handle was opened with; empty matches every call;
// on Windows either separator stands for '/' in both).
// The first `skip` matching calls pass, the next `times` fail (0: every later one).
struct Fault {
    Operation operation = Operation::probe;
    std::string path_contains;
    unsigned skip = 0;
    unsigned times = 1;
    Error error{keys::disk, "injected failure"};
    std::uint32_t error_code = 0; // start_process: the system error code the failure carries
};

class FakePlatform : public RealPlatform {
public:
    // Adds a fault; the answer names it for failures().
    std::size_t inject(Fault fault);
    // How often the fault has failed a call so far.
    unsigned failures(std::size_t fault) const;
    // How many calls of the operation whose path contains the text were made since the last reset.
    std::size_t calls(Operation operation, std::string_view path_contains = {}) const;
    // Every call since the last reset, in the order made.
    std::vector<Call> call_log() const;

    // Runs the action once, at the next call of the operation whose path contains the text (either path of a
    // rename), just before the real call is made: the way a test stages what another process does meanwhile.
    // The action runs on the calling thread, without the fake's lock; it may use the file system directly.
    void before_call(Operation operation, std::string path_contains, std::function<void()> action);

    // Replacements; std::nullopt restores the real answer.
    void set_command_line(std::optional<std::vector<std::string>> arguments);
    void set_env(const std::string& name, std::optional<std::string> value); // nullopt: the variable is unset
    void clear_env(const std::string& name);                                 // the real variable again
    void set_executable_path(std::optional<Path> path);
    void set_temp_dir(std::optional<Path> path);
    void set_process_id(std::optional<std::uint32_t> pid);
    void set_processor_count(std::optional<unsigned> count);
    void set_free_space(std::optional<std::uint64_t> bytes);
    void set_replaces_running_program(std::optional<bool> replaces);

    // Back to plain Linux behaviour: no faults, no replacements, no counted calls.
    void reset();

    Result<FileInfo> probe(const Path& path) override;
    Result<Dir> open_dir(const Path& path) override;
    Status create_dir(const Path& path) override;
    Result<File> open_read(const Path& path) override;
    Result<File> create_new(const Path& path) override;
    Result<File> open_lock_file(const Path& path) override;
    Status rename_replace(const Path& from, const Path& to) override;
    Status rename_no_replace(const Path& from, const Path& to) override;
    Status remove_file(const Path& path) override;
    Status remove_empty_dir(const Path& path) override;
    Result<std::vector<std::string>> list_dir(const Path& path) override;
    Result<Path> final_path(const Path& path) override;
    Result<std::uint64_t> free_space(const Path& path) override;

    Result<Path> executable_path() override;
    Result<Path> temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    std::vector<std::string> command_line() override;
    std::uint32_t process_id() override;
    unsigned processor_count() override;

    Result<Process> start_process(const StartRequest& request, std::uint32_t& error_code) override;
    Result<int> wait_process(Process& process) override;
    Result<std::vector<ProcessEntry>> process_list() override;
    Result<std::vector<std::uint32_t>> processes_using(const Path& file) override;

    // The in-memory value store (fake_value_store.cpp); reset() empties it.
    FakeValueStore& values() { return m_values; }
    std::uint32_t get_value(const std::u16string& key, const std::u16string& name, StoredValue& out) override;
    std::uint32_t set_value(const std::u16string& key, const std::u16string& name,
        const StoredValue& value) override;
    std::uint32_t delete_value(const std::u16string& key, const std::u16string& name) override;
    // While set, the values of the game client's keys go where the real platform keeps them (the Wine
    // prefix's registry) instead of to the in-memory store; reset() clears it.
    void use_real_client_values(bool on);

    void close_native(std::intptr_t native) noexcept override;
    Result<std::size_t> read(std::intptr_t native, std::span<std::byte> buffer) override;
    Status write(std::intptr_t native, std::span<const std::byte> bytes) override;
    Status flush(std::intptr_t native) override;
    Status seek(std::intptr_t native, std::uint64_t offset) override;
    Result<FileInfo> info(std::intptr_t native) override;

    Status flush_dir(const Path& folder) override;
    Status copy_mode(const Path& source, std::intptr_t target) override;
    Status remove_open_file(const File& file) override;
    Status link_no_replace(const Path& from, const Path& to) override;
    Status rename_open_file(File& file, const Path& to) override;
    // The real answer, or the one set_replaces_running_program gave.
    bool replaces_running_program() const override;
    // Counted and failed as a flush of each file.
    Status flush_files(std::span<const std::intptr_t> natives) override;
    Result<File> open_to_flush(const Path& path) override;

protected:
    std::vector<std::string> environment() override;

private:
    bool real_client_value(const std::u16string& key);

    struct ActiveFault {
        Fault fault;
        unsigned seen = 0;
        unsigned failed = 0;
    };

    // The injected failure for this call, if any; counts the call.
    std::optional<Fault> check(Operation operation, const std::string& path, const std::string& other = {});
    std::optional<Fault> check_handle(Operation operation, std::intptr_t native);
    void remember(std::intptr_t native, const Path& path);
    template<typename T>
    Result<T> opened(Result<T> result, const Path& path);

    struct Hook {
        Operation operation;
        std::string path_contains;
        std::function<void()> action;
    };

    mutable std::mutex m_mutex;
    std::vector<ActiveFault> m_faults;
    std::vector<Hook> m_hooks;
    std::vector<Call> m_calls;
    std::map<std::intptr_t, std::string> m_open_paths;
    std::optional<std::vector<std::string>> m_command_line;
    std::map<std::string, std::optional<std::string>> m_env;
    std::optional<Path> m_executable_path;
    std::optional<Path> m_temp_dir;
    std::optional<std::uint32_t> m_process_id;
    std::optional<unsigned> m_processor_count;
    std::optional<std::uint64_t> m_free_space;
    std::optional<bool> m_replaces_running_program;
    FakeValueStore m_values;
    bool m_real_client_values = false;
};

// Installs the fake as the current platform.
void install_fake(FakePlatform& platform);
// The installed fake; using it before install_fake is a programming error.
FakePlatform& fake();

} // namespace kd::platform
