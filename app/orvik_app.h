// The program behind `main`: --version, the application run and the
// shutdown after it.
#pragma once

#include <gtk/gtk.h>

// Returns the exit status.
int orvik_app_main(int argc, char **argv);

// The application's "activate" handler: presents the window that exists or
// builds the first one. user_data is null or a GWeakRef that is set to the
// new window.
void orvik_app_activate(GtkApplication *application, gpointer user_data);
