#pragma once

#include "platform/platform.h"

// The real platform on Windows. Every path is handed to the system in its wide extended-length form
// (\\?\), every folder on the way to a path is opened in turn without following a reparse point and held,
// sharing no deletion, until the operation is done (a junction or symbolic link anywhere on a path is
// refused), pinned folders share reading and writing but not deletion, a program starts suspended from the
// final path of its open file and runs only when the system's image of it is that very file, and the value
// store is the current user's registry.
namespace kd::platform {

class WindowsPlatform : public Platform {
public:
    // Defined in windows_files.cpp.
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

    // Defined in windows_environment.cpp.
    Result<Path> executable_path() override;
    Result<Path> temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    std::vector<std::string> command_line() override;
    std::uint32_t process_id() override;
    unsigned processor_count() override;
    std::uint64_t file_time_floor() override;

    // Defined in windows_processes.cpp.
    Result<Process> start_process(const StartRequest& request, std::uint32_t& error_code) override;
    Result<int> wait_process(Process& process) override;
    Result<std::vector<ProcessEntry>> process_list() override;
    Result<std::vector<std::uint32_t>> processes_using(const Path& file) override;
    Result<bool> wait_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) override;
    Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) override;

    // Defined in windows_single_instance.cpp.
    Result<SingleInstance> claim_instance(const std::string& name) override;
    Status wait_instance_signal(const Handle& listener) override;

    // Defined in windows_registry.cpp.
    std::uint32_t get_value(const std::u16string& key, const std::u16string& name, StoredValue& out) override;
    std::uint32_t set_value(const std::u16string& key, const std::u16string& name,
        const StoredValue& value) override;
    std::uint32_t delete_value(const std::u16string& key, const std::u16string& name) override;

    // Defined in windows_files.cpp.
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

    // The game client's own keys (below this one, letter case ignored). On Windows they are ordinary keys of
    // the current user's registry, where the client reads them; the test platform tells them apart.
    static constexpr std::u16string_view game_client_key = u"Software\\Kestrova Drulk\\Client";
    static bool is_game_client_key(std::u16string_view key);

protected:
    // The environment that started programs get ("NAME=value" entries, UTF-8): the launcher's own.
    virtual std::vector<std::string> environment();
    // Starts the program with the given environment ("NAME=value" entries, UTF-8) in place of the launcher's.
    Result<Process> spawn(const StartRequest& request, const std::vector<std::string>& environment,
        std::uint32_t& error_code);

private:
    // environment: a UTF-16 environment block.
    Result<Process> start(const StartRequest& request, const wchar_t* environment, std::uint32_t& error_code);
};

} // namespace kd::platform
