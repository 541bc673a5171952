/*
 * Walks GTK's toplevels to the first one orvik_window_of recognises; the result is borrowed, as
 * the item's reference is dropped.
 */
#include "toplevel.h"

#include "orvik_window.h"

GtkWidget *orvik_main_toplevel()
{
    GListModel *windows = gtk_window_get_toplevels();
    GtkWidget *found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !found; ++i) {
        auto *window = GTK_WIDGET(g_list_model_get_item(windows, i));
        if (orvik_window_of(window))
            found = window;
        g_object_unref(window);
    }
    return found;
}
