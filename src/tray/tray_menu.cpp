/*
 * Builds the tray menu afresh on each call from a snapshot of the flow state, so the play and
 * check items show what was possible when the menu was asked for.
 */
#include "tray/tray.h"
#include "tray/tray_texts.h"

#include "common/process_flags.h"
#include "flow/flow_state.h"

namespace kd::tray {

std::optional<Menu> tray_build_menu()
{
    bool playable = false;
    bool busy = false;
    {
        // The inner block releases the lock before any text is built, so it is held only for these
        // two reads.
        auto state = flow::flow_state().lock();
        playable = flow::can_play(*state); // takes the site state lock after the flow's
        busy = state->busy;
    }
    const std::uint32_t language = flags::ui_language.load();
    auto item = [language](std::uint32_t id, bool enabled = true) {
        return MenuEntry{.id = id, .text = std::string(menu_text(id, language)), .enabled = enabled,
                         .is_default = id == 1};
    };
    return Menu{{
        {.id = 0, .text = std::string(product_title), .enabled = false},
        {.separator = true},
        item(1),
        item(2, playable),
        item(3, !busy),
        item(4),
        {.separator = true},
        item(5),
    }};
}

} // namespace kd::tray
