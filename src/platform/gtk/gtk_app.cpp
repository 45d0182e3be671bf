#include "platform/gtk/gtk_app.h"

#include "common/text_keys.h"

#include <gtk/gtk.h>

#include <optional>

namespace kd::platform {

namespace {

// The one running loop and how it ended. Main thread only.
struct Loop {
    GMainLoop* loop = nullptr;
    int code = 0;
    std::optional<Error> failure;
};

Loop* s_running = nullptr;

void end_loop(int code)
{
    if (!s_running)
        return;
    s_running->code = code;
    g_main_loop_quit(s_running->loop);
}

} // namespace

Status start_gtk()
{
    if (!gtk_init_check(nullptr, nullptr))
        return fail(keys::disk, "no display is available");
    return {};
}

void prefer_dark_theme()
{
    // They sit over a dark page.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

std::filesystem::path user_data_folder()
{
    return g_get_user_data_dir();
}

Result<int> run_main_loop(GtkDesktop& desktop, std::function<Status()> ready)
{
    if (s_running)
        return fail(keys::disk, "the main loop runs already");
    Loop loop{.loop = g_main_loop_new(nullptr, FALSE)};
    s_running = &loop;
    desktop.set_exit_handler([](int code) { end_loop(code); });

    auto* setup = new std::function<Status()>(std::move(ready));
    g_idle_add_full(G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            Status done = fail(keys::disk, "the setup failed");
            try {
                done = (*static_cast<std::function<Status()>*>(data))();
            } catch (...) {
                // reported as the failure above
            }
            if (!done && s_running) {
                s_running->failure = done.error();
                g_main_loop_quit(s_running->loop);
            }
            return G_SOURCE_REMOVE;
        },
        setup, +[](gpointer data) { delete static_cast<std::function<Status()>*>(data); });

    g_main_loop_run(loop.loop);
    s_running = nullptr;
    desktop.set_exit_handler({});
    g_main_loop_unref(loop.loop);
    if (loop.failure)
        return *loop.failure;
    return loop.code;
}

void adopt_main_window(GtkDesktop& desktop, GtkWindow* window)
{
    desktop.set_main_window(window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        try {
            static_cast<GtkDesktop*>(data)->set_main_window(nullptr);
        } catch (...) {
        }
        end_loop(0); // no window left
    }), &desktop);
}

} // namespace kd::platform
