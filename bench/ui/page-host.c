/* A bare WebKitGTK window for measuring the interface page: it loads one address with a script
 * run before the page's own, takes a snapshot once the page has revealed its main screen, then
 * stays open for a given number of seconds so its web process can be measured, and exits.
 *
 * usage: page-host URL SCRIPT WIDTH HEIGHT SNAPSHOT.png SECONDS
 * With KD_BENCH_COMPOSITING=off in the environment the view runs without accelerated compositing
 * (what a shell may choose on GL drawn by the processor). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
    WebKitWebView *view;
    const char *snapshot;
    int seconds;
    int polls;
} Host;

static void stats_answer(GObject *source, GAsyncResult *result, gpointer data) {
    (void)data;
    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    gchar *text = value ? jsc_value_to_string(value) : NULL;
    if (text && *text)
        printf("page %s\n", text);
    fflush(stdout);
    g_free(text);
    if (value) g_object_unref(value);
    gtk_main_quit();
}

/* Before it ends, the host prints what a variant's own script left in window.__kdBenchStats (timings
 * taken inside the page, say). */
static gboolean quit_loop(gpointer data) {
    Host *host = data;
    webkit_web_view_evaluate_javascript(host->view, "String(window.__kdBenchStats ?? '')", -1, NULL, NULL, NULL,
                                        stats_answer, host);
    return G_SOURCE_REMOVE;
}

static void probe_answer(GObject *source, GAsyncResult *result, gpointer data) {
    Host *host = data;
    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    gchar *text = value ? jsc_value_to_string(value) : NULL;
    printf("revealed %s\n", text ? text : "?");
    fflush(stdout);
    g_free(text);
    if (value) g_object_unref(value);
    g_timeout_add_seconds(host->seconds, quit_loop, host);
}

static void snapshot_done(GObject *source, GAsyncResult *result, gpointer data) {
    Host *host = data;
    GError *error = NULL;
    cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface) {
        cairo_surface_write_to_png(surface, host->snapshot);
        cairo_surface_destroy(surface);
    } else {
        fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
    }
    /* what the page chose (its hero engine, its body classes) and the GL it runs on, for the report */
    const char *probe =
        "(document.getElementById('knight')?.dataset.engine ?? 'none') + ' [' + document.body.className + '] ' +"
        "(() => { const gl = document.createElement('canvas').getContext('webgl');"
        "  const info = gl && gl.getExtension('WEBGL_debug_renderer_info');"
        "  const name = !gl ? 'no GL' : info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);"
        "  gl?.getExtension('WEBGL_lose_context')?.loseContext(); return name; })()";
    webkit_web_view_evaluate_javascript(host->view, probe, -1, NULL, NULL, NULL, probe_answer, host);
}

static gboolean poll_reveal(gpointer data);

static void reveal_answer(GObject *source, GAsyncResult *result, gpointer data) {
    Host *host = data;
    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    gboolean shown = value && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (shown) {
        /* let the fade and the first frames settle before the picture */
        g_usleep(400000);
        webkit_web_view_get_snapshot(host->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL,
                                     snapshot_done, host);
    } else if (++host->polls > 300) {
        fprintf(stderr, "the page never revealed\n");
        gtk_main_quit();
    } else {
        g_timeout_add(50, poll_reveal, host);
    }
}

static gboolean poll_reveal(gpointer data) {
    Host *host = data;
    const char *check = "!document.getElementById('launchScreen') && !document.getElementById('app').inert";
    webkit_web_view_evaluate_javascript(host->view, check, -1, NULL, NULL, NULL, reveal_answer, host);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s URL SCRIPT WIDTH HEIGHT SNAPSHOT.png SECONDS\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    gchar *script = NULL;
    if (!g_file_get_contents(argv[2], &script, NULL, NULL)) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    Host host = {0};
    host.snapshot = argv[5];
    host.seconds = atoi(argv[6]);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    WebKitUserScript *user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    g_free(script);

    WebKitWebsiteDataManager *data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
    host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    const char *compositing = g_getenv("KD_BENCH_COMPOSITING");
    if (compositing && g_str_equal(compositing, "off"))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(host.view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[3]), atoi(argv[4]));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(host.view, argv[1]);
    g_timeout_add(100, poll_reveal, &host);
    gtk_main();
    return 0;
}
