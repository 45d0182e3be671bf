// The tray thread: follows the client flow for the icon's tooltip and balloon, and hands the game's
// start and end to the main thread. It never acts on the window or the icon itself: what it decides is
// done on the main thread through the desktop's dispatch.
#include "tray/tray_internal.h"
#include "tray/tray_texts.h"

#include "common/clock.h"
#include "common/process_flags.h"
#include "common/shell_link.h"
#include "flow/flow_state.h"
#include "platform/desktop.h"
#include "platform/tray_icon.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kd::tray {

namespace {

constexpr std::uint32_t max_retry_ticks = 100;
constexpr std::uint32_t ticks_per_retry = 10;

std::uint32_t percent_of(double fraction)
{
    const double percent = fraction * 100;
    if (!(percent > 0)) // negative, zero or not a number
        return 0;
    if (percent >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(percent);
}

// Hands a task to the main thread; a task that cannot be handed over is dropped.
void on_main_thread(std::function<void()> task)
{
    (void)platform::desktop().dispatch(std::move(task));
}

} // namespace

std::chrono::milliseconds tray_tick_interval()
{
    return std::chrono::milliseconds(flags::tray_hidden ? 250 : 100);
}

void tray_tick(TrayTickMemory& memory)
{
    // A missing icon is tried again about once a second, ten times in all per process.
    if (flags::tray_hooked && !flags::tray_available && memory.retries < max_retry_ticks) {
        ++memory.retries;
        if (memory.retries % ticks_per_retry == 0)
            on_main_thread(retry_tray_icon);
    }

    std::string word;
    double fraction = 0;
    bool update_installed = false;
    bool game_started = false;
    bool game_exited = false;
    {
        auto state = flow::flow_state().lock();
        word = state->paused ? std::string("paused") : state->stage;
        fraction = state->fraction;
        update_installed = std::exchange(state->update_installed, false);
        game_started = std::exchange(state->game_started, false);
        game_exited = std::exchange(state->game_exited, false);
    }
    const std::uint32_t language = std::min<std::uint32_t>(flags::ui_language.load(), flags::max_ui_language);
    const std::uint32_t percent = percent_of(fraction);

    if ((word != memory.word || percent != memory.percent || language != memory.language)
        && flags::tray_available) {
        on_main_thread([text = fit_units(tooltip_text(word, percent, language), tooltip_units)] {
            platform::tray_icon().set_tooltip(text);
        });
        memory.word = word;
        memory.percent = percent;
        memory.language = language;
    }

    if (update_installed) {
        flags::tray_notices.fetch_add(1);
        if (!shell::is_self_test() && flags::tray_available) {
            on_main_thread([language] {
                (void)platform::tray_icon().show_balloon(fit_units(product_title, balloon_title_units),
                                                          fit_units(balloon_text(language), balloon_text_units));
            });
        }
    }

    if (game_exited)
        on_main_thread(restore_after_game);
    else if (game_started && flags::hide_after_game)
        on_main_thread(hide_for_game);
}

void tray_thread()
{
    TrayTickMemory memory;
    while (!flags::quitting) {
        clock().sleep_for(tray_tick_interval());
        if (flags::quitting)
            break;
        tray_tick(memory);
    }
}

} // namespace kd::tray
