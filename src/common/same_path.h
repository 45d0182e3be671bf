#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kd {

// Two paths name the same thing component by component: `\` and `/` both separate, and repeated or
// trailing separators are ignored. Components compare byte for byte (no case folding, no resolution of
// "." or "..", no look at the file system).
bool same_path(std::string_view a, std::string_view b);

// The path lies strictly inside the folder, by the same component rules: the folder's components are a
// leading part of the path's, and the path has at least one more.
bool path_within(std::string_view path, std::string_view folder);

// The path as UTF-8 text, the form these comparisons and the commands take: the native bytes on Linux; on
// Windows, where paths are UTF-16, converted with U+FFFD for a lone surrogate.
std::string path_utf8(const std::filesystem::path& path);
// The path that UTF-8 text names (a path made from a plain string would read it in the system's code page
// on Windows).
std::filesystem::path utf8_path(std::string_view text);

} // namespace kd
