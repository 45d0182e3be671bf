#include "release/release_check.h"

#include "common/process_flags.h"
#include "common/shell_link.h"
#include "release/release_document.h"

namespace kd::release {

Result<json::Value> release_check_task(const resume::UpdatePlugin& plugin, const resume::ResumeLimits& limits)
{
    auto checked = release_fetch_manifest();
    if (!checked)
        return std::move(checked).error();
    flags::launcher_required.exchange(checked->answer["required"].get<bool>());
    if (shell::is_self_test()) {
        auto bytes = resume_download(plugin, checked->release.version, checked->release.portable, limits);
        if (!bytes)
            return std::move(bytes).error();
        checked->answer["verified"] = true;
    }
    return std::move(checked->answer);
}

Result<json::Value> release_check_task()
{
    return release_check_task(resume::registered_update_plugin());
}

} // namespace kd::release
