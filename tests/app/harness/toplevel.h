// The program's main window among GTK's toplevels, for the GUI tests and
// orvik-sim alike.
#pragma once

#include <gtk/gtk.h>

// The toplevel that is orvik's main window, or null.
GtkWidget *orvik_main_toplevel();
