// The main window: header bar with the GPU selector and the help button,
// the page list and its pages, and the status line. The window owns the
// detected GPUs and the selection and tells the pages about it; the pages
// never call back into it.
#pragma once

#include "orvik_first_gpu.h"
#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

// The window's state, owned by the window.
struct orvik_window {
    GtkWidget *window;
    orvik_gpu_list gpu_list;
    GtkWidget *header;
    GtkWidget *gpu_selector;
    GtkWidget *sidebar;
    GtkWidget *stack;
    GtkWidget *status_label;
    // The GPU the window opened on and why; said in the status line until
    // another GPU is chosen.
    orvik_first_gpu first;
    bool chosen;
    GtkWidget *overview_page;
    GtkWidget *monitoring_page;
    GtkWidget *processes_page;
    GtkWidget *performance_page;
    GtkWidget *hardware_page;
    // The DRM uevents: wedged cards, and cards that come and go, which
    // make the window detect again.
    struct orvik_health_watch *health_watch;
    // Set once closing began: the window waits for the helper to end.
    int32_t closing;
    // Set when the helper has ended after closing began.
    int32_t helper_ended;
};

// Detects the GPUs, builds the window for `application`, presents it and
// prints the start lines.
GtkWidget *orvik_window_new(GtkApplication *application);
// The window's state, or null for another widget.
orvik_window *orvik_window_of(GtkWidget *window);

// The window's "close-request" handler: refused while a control request
// runs; otherwise ends monitoring and lets the window go, at once or once
// the helper has ended.
gboolean orvik_window_close_request(GtkWindow *window, gpointer user_data);

// After the application's run, for a window still there: ends monitoring
// as a close does and waits for the helper and pkcheck to end.
void orvik_window_shutdown(GtkWidget *window);
