/*
 * Formats the self-test result and publishes it in two steps, a complete temporary file and then a
 * rename onto the final path.
 */
#include "main/self_test_report.h"

#include "common/text_keys.h"
#include "common/version.h"
#include "main/new_file.h"
#include "platform/platform.h"

#include <atomic>
#include <string>

namespace kd::app {

namespace {

// Shared by all threads of the process; the atomic increment gives each write its own number.
std::atomic<std::uint64_t> s_write_number{0};

} // namespace

Result<std::filesystem::path> self_test_report_path()
{
    auto dir = platform::current().temp_dir();
    if (!dir)
        return std::move(dir).error();
    return *dir / ("KestrovaDrulk-" + std::string(program_version) + "-test.json");
}

Status write_self_test_report(const nlohmann::json& report)
{
    std::string text;
    try {
        // The replace handler keeps invalid UTF-8 from throwing; other failures, such as running
        // out of memory, end in the catch.
        text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return fail(keys::disk, "cannot format the report");
    }
    auto path = self_test_report_path();
    if (!path)
        return std::move(path).error();

    auto& os = platform::current();
    // Unique per process and per write: several self-test instances and several threads may write at once.
    auto temporary = *path;
    // Process 4242 on its first write appends ".4242-1.tmp" to the report's name. The file stays
    // in the report's folder, so the rename need not cross file systems.
    temporary += "." + std::to_string(os.process_id()) + "-" + std::to_string(++s_write_number) + ".tmp";
    Status written = write_new_file(temporary, text);
    if (!written)
        return written;
    written = os.rename_replace(temporary, *path);
    if (!written)
        (void)os.remove_file(temporary);
    return written;
}

} // namespace kd::app
