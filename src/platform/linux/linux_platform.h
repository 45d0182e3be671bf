#pragma once

#include "platform/platform.h"

#include <string_view>

// The real platform on Linux. Windows facilities have these stand-ins: reparse points are symbolic links
// (never followed, anywhere on a path: see lookup.h), pinned folders are O_DIRECTORY|O_NOFOLLOW descriptors,
// file times are converted to Windows file times, a program starts from its open descriptor (execveat; a
// Windows program through Wine under its path, proven to name that open file), the processes using a file
// are found through /proc/<pid>/maps and /proc/<pid>/fd, a file moved to a name ending in ".exe" becomes
// executable, the value store is a file in the user's config folder (the game client's values: the Wine
// prefix's registry), and the single-instance event is a Unix socket in the runtime folder.
namespace kd::platform {

class LinuxPlatform : public Platform {
public:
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
    std::uint64_t file_time_floor() override;

    Result<Process> start_process(const StartRequest& request, std::uint32_t& error_code) override;
    Result<int> wait_process(Process& process) override;
    Result<std::vector<ProcessEntry>> process_list() override;
    Result<std::vector<std::uint32_t>> processes_using(const Path& file) override;
    Result<bool> wait_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) override;
    Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) override;

    // Defined in single_instance.cpp.
    Result<SingleInstance> claim_instance(const std::string& name) override;
    Status wait_instance_signal(const Handle& listener) override;

    // Defined in value_store.cpp.
    std::uint32_t get_value(const std::u16string& key, const std::u16string& name, StoredValue& out) override;
    std::uint32_t set_value(const std::u16string& key, const std::u16string& name,
        const StoredValue& value) override;
    std::uint32_t delete_value(const std::u16string& key, const std::u16string& name) override;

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
    bool replaces_running_program() const override;
    Status flush_files(std::span<const std::intptr_t> natives) override;
    Result<File> open_to_flush(const Path& path) override;
    void start_writeback(std::intptr_t native) noexcept override;

    // The setting (an environment variable) that names the Wine command; `wine` on PATH when it is unset.
    static constexpr std::string_view wine_setting = "KESTROVA_WINE";
    // The game client's own keys (below this one, letter case ignored): on Linux the client is a Windows
    // program run by Wine, so they live in the registry of the Wine prefix, the one named by WINEPREFIX or
    // else ~/.wine, and are read and written through Wine's registry tool, which goes through the prefix's
    // running wineserver and so never races it. A read never makes a prefix: without one a value is missing.
    static constexpr std::u16string_view game_client_key = u"Software\\Kestrova Drulk\\Client";
    static bool is_game_client_key(std::u16string_view key);
    // How long a Windows program's start waits for Wine to open the program (a first start may have to
    // make the Wine prefix first).
    static constexpr std::chrono::milliseconds wine_open_limit{180'000};

protected:
    // The environment that started programs get ("NAME=value" entries): the launcher's own.
    virtual std::vector<std::string> environment();
    // Starts the program with the given environment ("NAME=value" entries). A Windows program (a PE
    // image) starts through Wine under its path, and only once Wine holds the open file and the path still
    // names it; without Wine the start fails with no system code and a detail that says Wine is missing.
    Result<Process> spawn(const StartRequest& request, const std::vector<std::string>& environment,
        std::uint32_t& error_code);
    // The Wine command: the setting's path, or the first executable `wine` (or the setting's bare name) in
    // an absolute folder of PATH; `disk` with "Wine is missing: ..." when there is none.
    Result<Path> wine_command();

    // The Wine prefix: WINEPREFIX, else ~/.wine; none without either variable.
    std::optional<Path> wine_prefix();
    // The game client's values in the Wine prefix (wine_registry.cpp), with the value store's statuses.
    std::uint32_t wine_get_value(const std::u16string& key, const std::u16string& name, StoredValue& out);
    std::uint32_t wine_set_value(const std::u16string& key, const std::u16string& name, const StoredValue& value);
    std::uint32_t wine_delete_value(const std::u16string& key, const std::u16string& name);

private:
    // Whether the path (not following links) names this very file, unchanged.
    Status named_file_is(const Path& path, const FileInfo& file);
    // Waits until the started runner holds the file, then checks that the path still names it. A runner
    // that ended first fails too (it is not reaped).
    Status held_by_runner(const Process& process, const Path& path, const FileInfo& file);
};

// Windows file time (100-ns units since 1601-01-01 UTC) of a Unix time; 0 before 1601.
std::uint64_t windows_file_time(std::int64_t seconds, std::uint32_t nanoseconds);

} // namespace kd::platform
