// The game client of the demo build: a small native program in place of system/L2.exe. It opens one
// window that names the server it belongs to and runs until that window is closed. Like the real client
// it takes no arguments and starts in the client's system folder.
#include <gtk/gtk.h>

#ifndef KD_DEMO_SERVER_NAME
#define KD_DEMO_SERVER_NAME "Kestrova Demo"
#endif

namespace {

gboolean leave(GtkWidget*, GdkEvent*, gpointer)
{
    gtk_main_quit();
    return FALSE;
}

void leave_clicked(GtkButton*, gpointer)
{
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("demo game: no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), KD_DEMO_SERVER_NAME " - demo game");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(leave), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_container_set_border_width(GTK_CONTAINER(box), 36);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);

    GtkWidget* name = gtk_label_new(nullptr);
    gchar* markup = g_markup_printf_escaped("<span size='xx-large' weight='bold'>%s</span>", KD_DEMO_SERVER_NAME);
    gtk_label_set_markup(GTK_LABEL(name), markup);
    g_free(markup);
    GtkWidget* line = gtk_label_new("The demo game client is running. Close this window to end the game.");
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    GtkWidget* button = gtk_button_new_with_label("Leave the game");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    g_signal_connect(button, "clicked", G_CALLBACK(leave_clicked), nullptr);

    gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
