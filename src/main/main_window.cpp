#include "main/main_window.h"

#include "common/build_platform.h"
#include "common/clock.h"
#include "common/guarded.h"
#include "common/process_flags.h"
#include "common/text_keys.h"
#include "main/self_test_report.h"
#include "main/switches.h"
#include "platform/platform.h"
#include "tray/tray.h"

#include <algorithm>
#include <array>

namespace kd::app {

namespace {

// The codes looked for; "MFighter" is the default and is not looked for.
constexpr std::array<std::string_view, 9> looked_for_codes = {
    "FFighter", "FDarkElf", "MDarkElf", "FDwarf", "MDwarf", "FElf", "FOrc", "MElf", "MOrc",
};

bool present(const std::vector<std::string>& arguments, std::string_view word)
{
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Cuts the error text by code points, never inside a surrogate pair.
const std::string_view self_test_watchdog_script
    = "window.__kdPhase='init';"
      "addEventListener('error',e=>{const t=e.target;"
      "window.__kdFailure=[...String(e.message||(t&&t!==window&&(t.src||t.href))||'resource')].slice(0,180).join('')},true);"
      "setTimeout(()=>{const i=window.__KD_INVOKE__;typeof i==='function'&&i('finish_test',{report:{"
      "error:'UI stalled',phase:String(__kdPhase),reason:window.__kdFailure||'',state:document.readyState}})},"
      "window.__KD_ONLINE__===true?630000:35000);";

std::string_view character_code(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        for (std::string_view code : looked_for_codes)
            if (argument == code)
                return code;
    return "MFighter";
}

std::string_view frame_rate(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (argument == "15" || argument == "60")
            return argument == "15" ? "15" : "60";
    return "30";
}

std::vector<std::string> start_scripts(bool self_test, const std::vector<std::string>& arguments)
{
    std::vector<std::string> scripts;
    // The page names the platform the build runs on (its about page, the autostart setting).
    scripts.push_back("window.__KD_TEST__=" + boolean(self_test) + ";window.__KD_SOFTWARE__="
                      + boolean(present(arguments, software_switch)) + ";window.__KD_PLATFORM__='"
                      + std::string(platform_name) + "';");
    if (self_test) {
        scripts.push_back("window.__KD_RACE__='" + std::string(character_code(arguments)) + "';window.__KD_FPS__="
                          + std::string(frame_rate(arguments)) + ";window.__KD_ONLINE__="
                          + boolean(present(arguments, online_switch)) + ";");
        scripts.emplace_back(self_test_watchdog_script);
    }
    return scripts;
}

Result<MainWindowSpec> main_window_spec(bool self_test)
{
    MainWindowSpec spec;
    spec.start_scripts = start_scripts(self_test, platform::current().command_line());
    if (self_test) {
        // A test run never shares the player's stored page data.
        auto temp = platform::current().temp_dir();
        if (!temp)
            return std::move(temp).error();
        spec.data_folder = *temp / self_test_profile;
        spec.offscreen = true;
    }
    return spec;
}

bool allow_navigation(const Url& address)
{
    return address.scheme == page_scheme && address.host && *address.host == page_host && !address.port;
}

bool allow_navigation(std::string_view address)
{
    auto parsed = parse_url(address);
    return parsed && allow_navigation(*parsed);
}

std::chrono::seconds ui_watchdog_delay(bool self_test, bool online)
{
    if (!self_test)
        return std::chrono::seconds(6);
    return std::chrono::seconds(online ? 640 : 45);
}

void ui_watchdog(platform::Desktop& window, bool self_test)
{
    kd::clock().sleep_for(ui_watchdog_delay(self_test, has_switch(online_switch)));
    if (self_test) {
        // The page never reported; when it did, finish_test closed the window and the process is gone.
        (void)write_self_test_report(nlohmann::json{{"error", "UI timeout"}});
        window.dispatch([&window] { (void)window.request_close(); });
        return;
    }
    window.dispatch([&window] {
        if (flags::window_revealed)
            return;
        auto visible = window.visible();
        if (!visible || *visible)
            return;
        auto minimized = window.minimized();
        if (!minimized || *minimized)
            return;
        (void)window.show();
    });
}

bool close_allowed(bool self_test, const std::function<bool()>& hide_to_tray)
{
    if (flags::launcher_applying)
        return false;
    if (self_test || flags::quitting || !flags::close_to_tray)
        return true;
    return !hide_to_tray();
}

bool on_main_window_event(bool self_test)
{
    return close_allowed(self_test, [] { return tray::hide_to_tray(); });
}

Status build_main_window(bool self_test, const WindowBuilder& build)
{
    auto spec = main_window_spec(self_test);
    if (!spec)
        return std::move(spec).error();
    if (auto built = build(*spec); !built)
        return built;
    if (auto tray = tray::tray_setup([self_test] { return on_main_window_event(self_test); }); !tray)
        return tray;
    if (!start_guarded_thread([self_test] { ui_watchdog(platform::desktop(), self_test); }))
        return fail(keys::disk, "cannot start the interface watchdog");
    return {};
}

} // namespace kd::app
