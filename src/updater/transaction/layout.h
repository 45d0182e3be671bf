#pragma once

#include "platform/platform.h"

#include <string_view>

// The launcher's working folder inside a game root and the markers in it.
namespace kd::transaction {

inline constexpr std::string_view working_folder_name = ".kestrova-update";
// The release last completed, and the release being applied ("<sequence> <catalog digest>").
inline constexpr std::string_view installed_marker = "installed";
inline constexpr std::string_view pending_marker = "pending";
// A fresh install into an empty folder began; it holds installing_client_text.
inline constexpr std::string_view installing_client_marker = "installing-client";
inline constexpr std::string_view installing_client_text = "v1";
inline constexpr std::string_view mods_file_name = "mods.json";

inline platform::Path working_folder_of(const platform::Path& root)
{
    return root / working_folder_name;
}

} // namespace kd::transaction
