#pragma once

#include <filesystem>
#include <string>

// A small real program of the system the tests run on, for tests that need builds which really start.
namespace kd::test {

// The bytes of a program that starts and ends at once, whatever its arguments.
std::string small_program();
// Makes the file startable (its permission bits where the system has them) and tells whether it is.
void make_runnable(const std::filesystem::path& path);
bool runnable(const std::filesystem::path& path);

} // namespace kd::test
