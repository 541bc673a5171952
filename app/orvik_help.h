// The help window: the built-in user guide in German and English, shown as
// one card per section beside a contents list that jumps to each, over
// the main window. The language chosen stays with
// the main window while it lives; it starts in the window's language.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

struct orvik_help_section {
    const char *title_de;
    const char *body_de;
    const char *title_en;
    const char *body_en;
};
inline constexpr size_t ORVIK_HELP_SECTION_COUNT = 15;
extern const orvik_help_section orvik_help_sections[ORVIK_HELP_SECTION_COUNT];

// The help of one main window, owned by that window.
struct orvik_help {
    GtkWidget *window;  // the open help window, or null
    int32_t english;
};

// The widgets of an open help window, owned by it under "orvik-help-view".
struct orvik_help_view {
    GtkWidget *sections_box;
    GtkWidget *contents;  // GtkListBox: one entry per section
    GtkWidget *scroller;
    GtkWidget *close_button;
    orvik_help *help;
};

// Opens the help window over `parent`, or presents the one already open.
void orvik_help_show(GtkWindow *parent);
// The help of a main window, or null before it was first opened.
orvik_help *orvik_help_of(GtkWidget *parent);

// The help window's key handler: Escape closes it.
gboolean orvik_help_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                GdkModifierType state, gpointer user_data);
