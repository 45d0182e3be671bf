#pragma once

#include <string_view>

namespace kd {

// Two paths name the same thing component by component: `\` and `/` both separate, and repeated or
// trailing separators are ignored. Components compare byte for byte (no case folding, no resolution of
// "." or "..", no look at the file system).
bool same_path(std::string_view a, std::string_view b);

} // namespace kd
