// The program behind `main`: --version, the application run and the
// shutdown after it.
#pragma once

#include <gtk/gtk.h>

// Returns the exit status. The window's texts come from the message
// catalogues below `localedir` (LANG/LC_MESSAGES/orvik.mo).
int orvik_app_main(int argc, char **argv, const char *localedir);

// Takes the user's locale and binds the program's message catalogues in
// `localedir`. Standard output is not affected: its lines format numbers
// without the locale.
void orvik_i18n_init(const char *localedir);

// The application's "activate" handler: presents the window that exists or
// builds the first one. user_data is null or a GWeakRef that is set to the
// new window.
void orvik_app_activate(GtkApplication *application, gpointer user_data);
