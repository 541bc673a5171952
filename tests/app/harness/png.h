// PNG pictures of widgets, drawn by GTK's own renderer: screenshots for the
// README and test artefacts.
#pragma once

#include <gtk/gtk.h>

// Renders `widget` as it is now and saves it to `path`; false on failure.
bool save_png(GtkWidget *widget, const char *path);
