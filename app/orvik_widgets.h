// The standard widgets every part of the window builds with, the style
// sheet that styles them, and the one way a page keeps its state.
#pragma once

#include <gtk/gtk.h>

// Shown for a text that is missing: "Not available", translated.
const char *orvik_not_available(void);

// Classes "page-title", "gpu-title", "orvik-card", "card-title",
// "data-value" and "orvik-status".
extern const char orvik_style_sheet[];
// Installs the style sheet on the default display once per process.
void orvik_style_sheet_install(void);

// A left-aligned, wrapping, selectable label.
GtkWidget *orvik_make_label(const char *text);
// A vertical box with margins and a "page-title" heading.
GtkWidget *orvik_make_page(const char *title);
// A vertical "orvik-card" box with a "card-title" heading.
GtkWidget *orvik_make_card(const char *title);
// Appends a caption and value row to parent; returns the value label ("—").
// The captions of one parent are as wide as the widest of them.
GtkWidget *orvik_add_information(GtkWidget *parent, const char *caption);
// Sets a value label; a null or empty text shows orvik_not_available().
void orvik_set_value_text(GtkWidget *label, const char *text);
// A non-modal message over `parent` with a detail text and an OK button.
void orvik_show_alert(GtkWindow *parent, const char *message, const char *detail);

// True when `page` is the visible child of the GtkStack that holds it.
bool orvik_page_visible(GtkWidget *page);

// Page state: each page (and each composite widget) keeps its state in one
// record owned by its root widget, stored under the page's own key and
// freed by `destroy` together with the widget. Pages read it back through
// their own orvik_..._of function.
void orvik_page_state_attach(GtkWidget *root, const char *key, gpointer state, GDestroyNotify destroy);
gpointer orvik_page_state(GtkWidget *root, const char *key);
