/* A window at the screen's top left that drags one address out: drag_source <uri> <title>.
 * Prints "begun" when a drag starts, "accepted" once a target takes it, "sent" when the target asks
 * for the data, and "ended" when the drag is over. */
#include <gtk/gtk.h>
#include <stdio.h>

static const char* address;

static void say(const char* what) {
    printf("%s\n", what);
    fflush(stdout);
}

static void on_action_changed(GdkDragContext* context, GdkDragAction action, gpointer data) {
    (void)context, (void)data;
    if (action) say("accepted");
}

static void on_begin(GtkWidget* widget, GdkDragContext* context, gpointer data) {
    (void)widget, (void)data;
    g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), NULL);
    say("begun");
}

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint info,
                        guint time, gpointer data) {
    (void)widget, (void)context, (void)time, (void)data;
    if (info == 0) {
        gchar* uris[] = {(gchar*)address, NULL};
        gtk_selection_data_set_uris(selection, uris);
    } else {
        gtk_selection_data_set_text(selection, address, -1);
    }
    say("sent");
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
    (void)widget, (void)context, (void)data;
    say("ended");
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3) return 2;
    address = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 150, 150);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}, {"text/plain", 0, 1}, {"UTF8_STRING", 0, 1}};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 3, GDK_ACTION_COPY | GDK_ACTION_LINK);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
