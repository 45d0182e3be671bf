#include "main/shell_app.h"

#include "main/fatal_error.h"
#include "main/main_window.h"
#include "main/page_handlers.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_gl.h"
#include "platform/gtk/gtk_tray_icon.h"
#include "platform/gtk/gtk_web_view.h"

#include <memory>

namespace kd::app {

namespace {

// The desktop outlives the loop: threads that are never joined may still hand it tasks.
platform::GtkDesktop& shell_desktop()
{
    static auto* desktop = new platform::GtkDesktop;
    return *desktop;
}

std::string describe(const Error& error)
{
    return error.detail.empty() ? std::string(error.key) : error.detail;
}

Status build_window(std::shared_ptr<const AppContext> context, const MainWindowSpec& spec)
{
    platform::WebWindowSpec view{
        .scheme = std::string(page_scheme),
        .host = std::string(page_host),
        .page = spec.page,
        .label = spec.label,
        .title = spec.title,
        .width = spec.width,
        .height = spec.height,
        .centred = spec.centred,
        .decorated = spec.decorated,
        .resizable = spec.resizable,
        .maximizable = spec.maximizable,
        // The self-test window is painted off the display; shown there, its page runs like a visible one.
        .visible = spec.visible || spec.offscreen,
        .background = {spec.background[0], spec.background[1], spec.background[2], spec.background[3]},
        .offscreen = spec.offscreen,
        .start_scripts = spec.start_scripts,
        .data_folder = spec.data_folder ? *spec.data_folder : platform::user_data_folder() / context->identifier,
    };
    // A software rasterizer spends cores on WebKit's GL compositor and on WebGL even while the page idles:
    // there the view paints without GL and the hero uses the page's own renderer. Asked last, the early
    // probe of the display has the longest to answer.
    view.software_paint = [] { return platform::software_gl(); };
    view.software_scripts = {std::string(software_renderer_script)};
    // The launcher's mark, the picture of the page's launch screen, is the program's icon.
    if (auto mark = serve_asset(*context, "/kd.png"); mark && mark->content_type == "image/png")
        view.icon_png = std::move(mark->bytes);
    view.handlers = page_handlers(context);

    auto window = platform::build_web_window(std::move(view));
    if (!window)
        return std::move(window).error();
    platform::adopt_main_window(shell_desktop(), window->window);
    // The tray setup that follows adds the icon; like the desktop, it lives as long as the process.
    static auto* tray_icon = new platform::GtkTrayIcon;
    tray_icon->set_window(window->window);
    platform::install_tray_icon(tray_icon);
    // Not before: the theme loaded a second time would hold up the web process that the view starts.
    platform::prefer_dark_theme();
    return {};
}

} // namespace

void prepare_application()
{
    platform::start_gl_probe();
}

Result<int> run_application(AppContext context, bool self_test)
{
    if (auto started = platform::start_gtk(); !started)
        return started.error();
    platform::GtkDesktop& desktop = shell_desktop();
    platform::install_desktop(&desktop);

    auto shared = std::make_shared<const AppContext>(std::move(context));
    auto ran = platform::run_main_loop(desktop, [shared, self_test] {
        return build_main_window(self_test, [shared](const MainWindowSpec& spec) { return build_window(shared, spec); });
    });
    if (!ran)
        fatal_error("the main window's setup failed: " + describe(ran.error()));
    return *ran;
}

} // namespace kd::app
