// Stand-in until the tray lands: a launcher without a tray icon. The menu model is complete (the
// inspect_tray probe counts it); hiding never succeeds, since there is no icon to restore from.
#include "tray/tray.h"

#include "common/process_flags.h"
#include "flow/flow_state.h"
#include "platform/desktop.h"

namespace kd::tray {

Status tray_setup(std::function<bool()> close_request_handler)
{
    auto handle = platform::desktop().native_window();
    if (!handle)
        return handle.error();
    return platform::desktop().set_close_handler(std::move(close_request_handler));
}

std::optional<Menu> tray_build_menu()
{
    bool playable = false;
    bool busy = false;
    {
        auto state = flow::flow_state().lock();
        playable = flow::can_play(*state);
        busy = state->busy;
    }
    return Menu{{
        {.id = 0, .text = "Kestrova Drulk", .enabled = false},
        {.separator = true},
        {.id = 1, .text = "Open launcher"},
        {.id = 2, .text = "Play", .enabled = playable},
        {.id = 3, .text = "Check files", .enabled = !busy},
        {.id = 4, .text = "Settings"},
        {.separator = true},
        {.id = 5, .text = "Exit"},
    }};
}

void tray_command(std::uint32_t command)
{
    if (command >= 1 && command <= 4)
        restore_window();
}

bool hide_to_tray()
{
    return false;
}

void restore_window()
{
    flags::hidden_by_game = false;
}

} // namespace kd::tray
