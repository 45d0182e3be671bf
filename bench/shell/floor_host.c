/* The toolkit's floor for the shell benchmark: a bare GTK window with a WebKitGTK view that serves one tiny
 * page from memory through a custom scheme, as the launcher serves its own page, and nothing else. What the
 * launcher costs beyond this is its own.
 *
 * usage: kd_floor_host OUT [stay]
 *   Writes the milliseconds from exec to load-finished, then from exec to main(), to load-started and to
 *   load-committed, to OUT once the page has finished loading (exec taken from KD_BENCH_T0_NS,
 *   CLOCK_MONOTONIC nanoseconds, when set), then exits, or with "stay" keeps the window open until it is
 *   killed, so that its processes can be measured idle. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char page[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
                           "<body style=\"background:#fff\"><p>floor</p></body></html>";

typedef struct {
    gint64 exec_ns;
    gint64 main_ns;
    gint64 started_ns;
    gint64 committed_ns;
    const char *out;
    gboolean stay;
} Floor;

static gint64 now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (gint64)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *body = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html");
    g_object_unref(body);
}

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    Floor *floor = data;
    if (event == WEBKIT_LOAD_STARTED)
        floor->started_ns = now_ns();
    if (event == WEBKIT_LOAD_COMMITTED)
        floor->committed_ns = now_ns();
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const gint64 finished = now_ns();
    FILE *file = fopen(floor->out, "w");
    if (file) {
        const double exec = (double)floor->exec_ns;
        fprintf(file, "%.1f %.1f %.1f %.1f\n", ((double)finished - exec) / 1e6, ((double)floor->main_ns - exec) / 1e6,
                ((double)floor->started_ns - exec) / 1e6, ((double)floor->committed_ns - exec) / 1e6);
        fclose(file);
    }
    if (!floor->stay)
        _Exit(file ? 0 : 1); /* the measurement is taken; the web processes follow */
}

int main(int argc, char **argv) {
    const gint64 entered = now_ns();
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "stay") != 0)) {
        fprintf(stderr, "usage: %s OUT [stay]\n", argv[0]);
        return 2;
    }
    Floor floor = {entered, entered, 0, 0, argv[1], argc == 3};
    const char *exec = getenv("KD_BENCH_T0_NS");
    if (exec && *exec)
        floor.exec_ns = g_ascii_strtoll(exec, NULL, 10);
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &floor);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(view, "floor://localhost/");
    gtk_main();
    return 0;
}
