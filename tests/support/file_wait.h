#pragma once

#include <chrono>
#include <filesystem>

namespace kd::test {

// Waits until the file appears in its folder, woken by the folder's change notifications (Windows).
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit);

} // namespace kd::test
