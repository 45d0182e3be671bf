#include "main/single_instance.h"

#include "common/clock.h"
#include "common/process_flags.h"
#include "common/version.h"
#include "platform/desktop.h"
#include "tray/tray.h"

namespace kd::app {

std::string single_instance_name()
{
    return std::string(app_identifier) + ".open";
}

InstanceOutcome claim_single_instance()
{
    auto claimed = platform::current().claim_instance(single_instance_name());
    if (!claimed)
        return {};
    if (claimed->claim == platform::InstanceClaim::signalled)
        return {InstanceStart::handed_over, {}};
    return {InstanceStart::first, std::move(claimed->listener)};
}

void single_instance_watcher(platform::Handle listener)
{
    while (platform::current().wait_instance_signal(listener)) {
        // A start during the first reveal is served after it, so the reveal is never undone.
        while (!flags::window_revealed.load())
            clock().sleep_for(reveal_poll_interval);
        // restore_window() does nothing while the tray setup has not stored the window yet.
        (void)platform::desktop().dispatch([] { tray::restore_window(); });
    }
}

} // namespace kd::app
