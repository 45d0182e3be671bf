/*
 * Puts bytes into a newly made file, for both the report export and the self-test report.
 */
#include "main/new_file.h"

namespace kd::app {

Status write_new_file(const platform::Path& path, std::string_view bytes)
{
    auto& os = platform::current();
    auto file = os.create_new(path);
    if (!file)
        return std::move(file).error();
    Status written = file->write(bytes);
    if (written)
        written = file->flush();
    // Closed before the removal: Windows may refuse to delete an open file.
    file->close();
    if (!written)
        (void)os.remove_file(path);
    return written;
}

} // namespace kd::app
