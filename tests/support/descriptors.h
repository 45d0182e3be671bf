#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace kd::test {

// How many descriptors this process holds open now (the one used to count them included, so two counts
// compare). A test takes one before and one after an operation to show that it closed what it opened; no
// other thread of the test may open or close descriptors meanwhile.
inline std::size_t open_descriptor_count()
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

} // namespace kd::test
