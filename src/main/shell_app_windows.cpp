#include "main/shell_app.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "platform/platform.h"
#include "platform/windows/web_runtime.h"
#include "platform/windows/windows_desktop.h"

// The application on Windows. The page runs in the system's web view runtime; without it there is no
// window to show, so the player is told where to get the runtime and the start fails (exit code 1).
namespace kd::app {

Result<int> run_application(AppContext context, bool self_test)
{
    (void)context;
    // Like the platform, the desktop lives as long as the process.
    static auto* desktop = new platform::WindowsDesktop;
    platform::install_desktop(desktop);

    auto program = platform::current().executable_path();
    if (!program)
        return std::move(program).error();
    if (!platform::find_web_runtime(program->parent_path())) {
        // In self-test nobody is there to answer a message box: the report names the failure instead.
        if (!self_test)
            platform::show_runtime_missing(platform::system_interface_language(flags::ui_language.load()));
        return fail(keys::disk, "The Microsoft Edge WebView2 Runtime is not installed");
    }
    return fail(keys::disk, "This build has no web view host for the WebView2 runtime yet");
}

} // namespace kd::app
