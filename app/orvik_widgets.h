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
// Gives every caption of a page (rows of orvik_add_information and
// orvik_add_value) one width, so that the values of all its cards line up;
// where a card has a row whose whole value does not fit beside its caption,
// each of its values stands under its caption. For pages whose values change
// only with the GPU: a value's text decides how its card is laid out.
void orvik_align_captions(GtkWidget *page);
// Sets a value label, its whole text also its tooltip; a null or empty text
// shows orvik_not_available().
void orvik_set_value_text(GtkWidget *label, const char *text);

// A value that changes while the window is shown: text inscribed into a
// fixed width, so that a new value never makes GTK lay out the page again.
GtkWidget *orvik_make_value(void);
// Sets such a value (orvik_not_available() for a null or empty text); the
// same text again costs nothing.
void orvik_set_value(GtkWidget *value, const char *text);
// A box whose children stand two per line where two columns of at least
// `column_minimum` pixels fit, else one per line; lines are as high as
// their highest child. Cheap to lay out again: no child is measured for
// more than the one width it gets.
GtkWidget *orvik_columns_new(int column_minimum, int column_spacing, int row_spacing);

// A box whose children stand at their natural width side by side, a new
// line where the next does not fit.
GtkWidget *orvik_wrap_new(int spacing);

// Appends a caption and a live value to parent (a box) as one
// focusable row whose value Ctrl+C or its "Copy" menu copies; returns the
// value.
GtkWidget *orvik_add_value(GtkWidget *parent, const char *caption);
// The width in pixels of `text` laid out in `widget`'s font.
int orvik_text_width(GtkWidget *widget, const char *text);
// A label on one line, cut at its end where it has no room; while it is
// cut, its whole text is its tooltip.
void orvik_label_cut_at_end(GtkWidget *label);
// A drop-down over a list of strings (it takes over `items`) whose button
// shortens a long item to fit a narrow window; its list shows them whole.
GtkWidget *orvik_drop_down_new(GListModel *items);
// Names a control for a screen reader (its tooltip does not): for a
// drop-down also the button inside it, which is what takes the focus.
void orvik_name_control(GtkWidget *control, const char *name);
// The mouse wheel over `control` (a slider, spin button or drop-down)
// scrolls the page around it instead of changing the control's value,
// unless the control has the keyboard focus.
void orvik_scroll_only_when_focused(GtkWidget *control);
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
