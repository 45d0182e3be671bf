#include "main/shell_app.h"

#include "common/process_flags.h"
#include "common/text_keys.h"
#include "main/fatal_error.h"
#include "main/main_window.h"
#include "main/page_handlers.h"
#include "platform/platform.h"
#include "platform/windows/web_runtime.h"
#include "platform/windows/windows_desktop.h"
#include "platform/windows/windows_main_window.h"
#include "platform/windows/windows_tray_icon.h"
#include "platform/windows/windows_web_view.h"

#include <memory>

// The application on Windows. The page runs in the system's web view runtime; without it there is no
// window to show, so the player is told where to get the runtime and the start fails (exit code 1).
namespace kd::app {

namespace {

std::string describe(const Error& error)
{
    return error.detail.empty() ? std::string(error.key) : error.detail;
}

platform::WindowsWindowSpec window_spec(const MainWindowSpec& spec)
{
    platform::WindowsWindowSpec window{
        .title = spec.title,
        .width = spec.width,
        .height = spec.height,
        // The self-test window is shown at once: a view off the desktop gets no animation frames.
        .shown_at_creation = spec.visible || spec.offscreen,
    };
    std::copy(std::begin(spec.background), std::end(spec.background), window.background);
    return window;
}

// The window lives as long as the loop; the desktop, the runtime and the tray icon as long as the process
// (threads that are never joined may still hand them tasks).
struct Shell {
    platform::WindowsDesktop& desktop;
    platform::WebRuntime runtime;
    std::shared_ptr<const AppContext> context;
    std::unique_ptr<platform::WindowsMainWindow> window;
};

Status build_window(Shell& shell, const MainWindowSpec& spec)
{
    auto made = platform::WindowsMainWindow::create(shell.desktop, window_spec(spec));
    if (!made)
        return std::move(made).error();
    shell.window = std::move(*made);
    platform::WindowsMainWindow* window = shell.window.get();

    platform::WindowsWebViewSpec view{
        .page = spec.page,
        .start_scripts = spec.start_scripts,
        .handlers = page_handlers(shell.context),
    };
    std::copy(std::begin(spec.background), std::end(spec.background), view.background);
    if (spec.data_folder) {
        view.data_folder = *spec.data_folder;
    } else {
        auto local = platform::local_app_data_folder();
        if (!local)
            return std::move(local).error();
        view.data_folder = *local / shell.context->identifier;
    }

    // The tray's page hook and the window's view: the script waits for nothing and fails without a view.
    shell.desktop.set_page_runner([window](const std::string& script) { return window->run_script(script); });
    // The tray setup that follows adds the icon; like the desktop, it lives as long as the process.
    static auto* tray_icon = new platform::WindowsTrayIcon;
    platform::install_tray_icon(tray_icon);

    platform::create_web_view(window->handle(), shell.runtime, std::move(view),
        [window](Result<std::unique_ptr<platform::WindowsWebView>> created) {
            if (!created)
                fatal_error("the main window's web view cannot be created: " + describe(created.error()));
            window->attach_view(std::move(*created));
        });
    return {};
}

} // namespace

void prepare_application() { }

Result<int> run_application(AppContext context, bool self_test)
{
    // Like the platform, the desktop lives as long as the process.
    static auto* desktop = new platform::WindowsDesktop;
    platform::install_desktop(desktop);

    auto program = platform::current().executable_path();
    if (!program)
        return std::move(program).error();
    auto runtime = platform::find_web_runtime(program->parent_path());
    if (!runtime) {
        // In self-test nobody is there to answer a message box: the report names the failure instead.
        if (!self_test)
            platform::show_runtime_missing(platform::system_interface_language(flags::ui_language.load()));
        return fail(keys::disk, "The Microsoft Edge WebView2 Runtime is not installed");
    }

    Shell shell{*desktop, std::move(*runtime), std::make_shared<const AppContext>(std::move(context)), nullptr};
    auto built = build_main_window(self_test, [&shell](const MainWindowSpec& spec) { return build_window(shell, spec); });
    if (!built)
        fatal_error("the main window's setup failed: " + describe(built.error()));
    const int code = platform::run_message_loop();
    // The icon goes with the window, also when an exit request ended the loop first.
    (void)platform::tray_icon().remove();
    desktop->set_page_runner({});
    shell.window.reset();
    return code;
}

} // namespace kd::app
