#include "main/app_context.h"

#include <algorithm>

namespace kd::app {

// A facility's command is admitted only by a grant that no denial takes back. Every other name is the
// program's own, which the command layer checks against its 22 commands.
bool admit_command(const AppContext& context, std::string_view name)
{
    const auto colon = name.find(':');
    if (colon == std::string_view::npos) return true;
    const auto facility = name.substr(0, colon);
    const auto& manifests = context.permission_manifests;
    if (std::find(manifests.begin(), manifests.end(), facility) == manifests.end()) return true;
    const auto& allowed = context.permissions.allowed_commands;
    const auto& denied = context.permissions.denied_commands;
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end() &&
           std::find(denied.begin(), denied.end(), name) == denied.end();
}

} // namespace kd::app
