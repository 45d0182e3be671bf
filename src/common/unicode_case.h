#pragma once

#include <string>
#include <string_view>

namespace kd {

// Full Unicode lowercase mapping of UTF-8 text in the root locale (context-sensitive rules such as
// the final sigma apply; "İ" becomes "i" followed by U+0307). Ill-formed input is first made
// well-formed with U+FFFD, so the output is always valid UTF-8.
std::string lower_unicode(std::string_view utf8);

} // namespace kd
