// The baseline of the GUI memory figures: an empty GTK 4 window of the main
// window's size, shown for a number of seconds, with whatever renderer the
// environment chooses (GSK_RENDERER), so that orvik's resident size can be
// read against what GTK alone costs under the same conditions.
//   bare_window SECONDS
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

void activate(GtkApplication *application, gpointer)
{
    GtkWidget *window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    gtk_window_present(GTK_WINDOW(window));
}

gboolean quit(gpointer application)
{
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 10;
    GtkApplication *application = gtk_application_new("org.orvik.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    g_timeout_add_seconds(seconds, quit, application);
    char *args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, args);
    g_object_unref(application);
    return status;
}
