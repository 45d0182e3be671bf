#pragma once

#include <string_view>

namespace kd::app {

// The content type of a served file: from its first bytes where they identify the kind, else from
// the extension of its path; SVG always by extension; "application/octet-stream" when neither tells.
std::string_view content_type_of(std::string_view path, std::string_view bytes);

} // namespace kd::app
