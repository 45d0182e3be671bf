#pragma once

#include "host/http_server.h"

#include <cstddef>
#include <filesystem>

namespace kd::host {

// Puts every regular file below root on the server, at "/" followed by its path relative to root
// (links are not followed and not served). Answers the number of files; throws std::runtime_error
// when a file cannot be read.
std::size_t serve_folder(HttpServer& server, const std::filesystem::path& root);

} // namespace kd::host
