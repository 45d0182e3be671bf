/*
 * Loads file contents into memory under a cap given by the caller, so that an unexpectedly long
 * file cannot use up memory. read_small_file opens the file and leaves the loop to read_at_most.
 */
#include "updater/bounded_read.h"

#include "common/text_keys.h"
#include "game/folder.h"

#include <algorithm>
#include <array>

namespace kd::updater {

Result<std::string> read_at_most(platform::File& file, std::size_t limit)
{
    std::string bytes;
    std::array<std::byte, 65536> buffer;
    while (bytes.size() < limit) {
        // Asking for no more than the space left keeps bytes within limit: with 70,000, full reads
        // take 65,536 and then 4,464.
        std::size_t want = std::min(buffer.size(), limit - bytes.size());
        auto got = file.read(std::span(buffer.data(), want));
        if (!got)
            return fail(keys::disk, got.error().detail);
        // Zero bytes means end of file; a short read does not, so the loop continues after one.
        if (*got == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return bytes;
}

Result<std::optional<std::string>> read_small_file(const platform::Path& path, std::size_t limit)
{
    auto file = game::open_file_read(path);
    if (!file)
        return std::move(file).error();
    // One byte past the limit tells a file of exactly the limit from a longer one.
    auto bytes = read_at_most(*file, limit + 1);
    if (!bytes)
        return std::move(bytes).error();
    if (bytes->size() > limit)
        return std::optional<std::string>{};
    return std::optional<std::string>{std::move(bytes).value()};
}

} // namespace kd::updater
