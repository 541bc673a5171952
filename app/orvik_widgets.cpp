// The standard widgets and the style sheet.
#include "orvik_widgets.h"

#include "orvik_config.h"

#include <glib/gi18n.h>

#include <cmath>

const char orvik_style_sheet[] =
    ".page-title { font-size: 26px; font-weight: bold;}"
    ".gpu-title { font-size: 23px; font-weight: bold;}"
    ".orvik-card { background-color: alpha(currentColor, 0.045); border: 1px solid alpha(currentColor, 0.12); "
    "border-radius: 12px; padding: 18px;}"
    ".card-title { font-size: 16px; font-weight: bold; margin-bottom: 8px;}"
    ".data-value { font-weight: 500;}"
    ".orvik-status { padding: 10px 16px; border-top: 1px solid alpha(currentColor, 0.15);}"
    // Bars shrink with a narrow window.
    "progressbar.horizontal > trough { min-width: 40px;}"
    "progressbar.orvik-engine-bar.horizontal > trough { min-width: 24px;}"
    // Captions and secondary lines: quieter than values, yet at least 4.5:1
    // against a card in both the light and the dark theme (the theme's
    // dim-label is about 2.9:1 on a card).
    ".orvik-caption { color: alpha(currentColor, 0.75);}"
    // The page list's titles with less room beside them than the theme's
    // 10 px: in a narrow window the page keeps it.
    "stacksidebar row { padding-left: 0; padding-right: 0;}"
    "stacksidebar row > label { padding-left: 3px; padding-right: 3px;}"
    ".orvik-value-row { border-radius: 6px;}"
    ".orvik-value-row:focus-visible { outline: 2px solid alpha(currentColor, 0.45); outline-offset: 1px;}"
    ".orvik-graph-card { padding: 12px 14px;}"
    ".orvik-graph-card .card-title { margin-bottom: 0;}"
    ".orvik-graph-value { font-size: 18px; font-weight: bold;}";

#if !GTK_CHECK_VERSION(4, 10, 0)
namespace {

void close_alert(GtkButton *, gpointer dialog)
{
    gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace
#endif

// The provider stays installed on the display for the whole process, so a
// window built again (tests build many) does not stack copies of it.
void orvik_style_sheet_install(void)
{
    GdkDisplay *display = gdk_display_get_default();
    if (!display || g_object_get_data(G_OBJECT(display), "orvik-style-sheet"))
        return;
    GtkCssProvider *provider = gtk_css_provider_new();
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, orvik_style_sheet);
#else
    gtk_css_provider_load_from_data(provider, orvik_style_sheet, -1);
#endif
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), "orvik-style-sheet", provider, g_object_unref);
}

const char *orvik_not_available(void)
{
    return _("Not available");
}

GtkWidget *orvik_make_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // A word longer than the line (a path in a remedy) breaks between
    // characters rather than widening the window.
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    // Selectable with the pointer, yet not a stop for Tab: a label that took
    // the focus would select its whole text. Not even on the way: a
    // selectable label answers a Tab that reaches it as taken
    // (gtk_label_focus) although it cannot hold the focus, and the page
    // after it would never be entered.
    gtk_widget_set_focusable(label, FALSE);
    gtk_widget_set_can_focus(label, FALSE);
    return label;
}

GtkWidget *orvik_make_page(const char *title)
{
    GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_margin_top(page, 24);
    gtk_widget_set_margin_bottom(page, 24);
    gtk_widget_set_margin_start(page, 24);
    gtk_widget_set_margin_end(page, 24);
    GtkWidget *heading = orvik_make_label(title);
    gtk_widget_add_css_class(heading, "page-title");
    gtk_box_append(GTK_BOX(page), heading);
    return page;
}

GtkWidget *orvik_make_card(const char *title)
{
    GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_add_css_class(card, "orvik-card");
    gtk_widget_set_hexpand(card, TRUE);
    GtkWidget *heading = orvik_make_label(title);
    gtk_widget_add_css_class(heading, "card-title");
    gtk_box_append(GTK_BOX(card), heading);
    return card;
}

namespace {

// A value row: a box that is one stop for Tab. GtkBox moves the focus only
// into its children (gtk_widget_focus_child), so a focusable box is never
// reached by Tab; the row takes the focus itself and gives it up at the
// next move.
struct OrvikValueRow {
    GtkBox parent;
};

struct OrvikValueRowClass {
    GtkBoxClass parent;
};

G_DEFINE_TYPE(OrvikValueRow, orvik_value_row, GTK_TYPE_BOX)

gboolean value_row_focus(GtkWidget *row, GtkDirectionType)
{
    if (gtk_widget_is_focus(row) || !gtk_widget_get_focusable(row))
        return FALSE;
    return gtk_widget_grab_focus(row);
}

void orvik_value_row_class_init(OrvikValueRowClass *row_class)
{
    GTK_WIDGET_CLASS(row_class)->focus = value_row_focus;
}

void orvik_value_row_init(OrvikValueRow *)
{
}

void add_copying(GtkWidget *row, GtkWidget *value);

GtkWidget *value_row_new(int spacing)
{
    return GTK_WIDGET(g_object_new(orvik_value_row_get_type(), "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                   spacing, nullptr));
}

}  // namespace

GtkWidget *orvik_add_information(GtkWidget *parent, const char *caption)
{
    GtkWidget *row = value_row_new(16);
    gtk_widget_add_css_class(row, "orvik-value-row");
    GtkWidget *name = orvik_make_label(caption);
    gtk_widget_set_size_request(name, 120, -1);
    gtk_widget_add_css_class(name, "orvik-caption");
    // The captions of one parent share their width, so that its values line
    // up also where a caption needs more than 120 pixels.
    auto *captions = static_cast<GtkSizeGroup *>(g_object_get_data(G_OBJECT(parent), "orvik-captions"));
    if (!captions) {
        captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
        g_object_set_data_full(G_OBJECT(parent), "orvik-captions", captions, g_object_unref);
    }
    gtk_size_group_add_widget(captions, name);
    GtkWidget *value = orvik_make_label("—");
    // One line, shortened where the window is narrow, the whole text in the
    // tooltip: a path such as /dev/dri/renderD128 never breaks in two.
    gtk_label_set_wrap(GTK_LABEL(value), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(value), 8);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "data-value");
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), value);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, nullptr, -1);
    // A stop for Tab that copies its value, as every value row.
    add_copying(row, value);
    gtk_box_append(GTK_BOX(parent), row);
    return value;
}

namespace {

void copy_value(GtkWidget *row, const char *, GVariant *)
{
    auto *value = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(row), "orvik-value"));
    const char *text = !value                     ? nullptr
                       : GTK_IS_INSCRIPTION(value) ? gtk_inscription_get_text(GTK_INSCRIPTION(value))
                                                   : gtk_label_get_text(GTK_LABEL(value));
    if (text)
        gdk_clipboard_set_text(gtk_widget_get_clipboard(row), text);
}

// While the row's menu is open its tooltips keep quiet: a value's tooltip
// would stand over the menu. Each widget of the row that had one gets it
// back when the menu closes.
constexpr char HAD_TOOLTIP[] = "orvik-had-tooltip";
constexpr char QUIET_ROW[] = "orvik-quiet-row";

// A tooltip given while the menu is open (a tick's new text) waits too.
void tooltip_given(GtkWidget *widget, GParamSpec *, gpointer row)
{
    if (!gtk_widget_get_has_tooltip(widget) || !g_object_get_data(G_OBJECT(row), QUIET_ROW))
        return;
    g_object_set_data(G_OBJECT(widget), HAD_TOOLTIP, GINT_TO_POINTER(1));
    gtk_widget_set_has_tooltip(widget, FALSE);
}

void quiet_tooltips(GtkWidget *row, bool quiet)
{
    const char *const HAD = HAD_TOOLTIP;
    g_object_set_data(G_OBJECT(row), QUIET_ROW, GINT_TO_POINTER(quiet ? 1 : 0));
    GtkWidget *stack[64];
    int depth = 0;
    stack[depth++] = row;
    while (depth > 0) {
        GtkWidget *widget = stack[--depth];
        if (GTK_IS_POPOVER(widget))
            continue;
        if (quiet && !g_object_get_data(G_OBJECT(widget), "orvik-tooltip-watched")) {
            g_object_set_data(G_OBJECT(widget), "orvik-tooltip-watched", GINT_TO_POINTER(1));
            g_signal_connect(widget, "notify::has-tooltip", G_CALLBACK(tooltip_given), row);
        }
        if (quiet && gtk_widget_get_has_tooltip(widget)) {
            g_object_set_data(G_OBJECT(widget), HAD, GINT_TO_POINTER(1));
            gtk_widget_set_has_tooltip(widget, FALSE);
        } else if (!quiet && g_object_get_data(G_OBJECT(widget), HAD)) {
            g_object_set_data(G_OBJECT(widget), HAD, nullptr);
            gtk_widget_set_has_tooltip(widget, TRUE);
        }
        for (GtkWidget *child = gtk_widget_get_first_child(widget); child && depth < 64;
             child = gtk_widget_get_next_sibling(child))
            stack[depth++] = child;
    }
    // A tooltip already shown is asked again, and goes.
    gtk_widget_trigger_tooltip_query(row);
}

void show_row_menu(GtkWidget *row, double x, double y)
{
    // The menu hangs from the row's caption, a label: a label's size is
    // that of its text alone, while the row, a box, would measure the open
    // menu as one of its children in GTK 4.8 and grow by its height,
    // moving everything below it. The caption's parent, the row, still
    // holds the menu's "row.copy" action.
    GtkWidget *caption = gtk_widget_get_first_child(row);
    auto *menu = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(row), "orvik-menu"));
    if (!menu) {
        GMenu *model = g_menu_new();
        g_menu_append(model, C_("menu", "Copy"), "row.copy");
        menu = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
        g_object_unref(model);
        gtk_widget_set_parent(menu, caption);
        gtk_popover_set_has_arrow(GTK_POPOVER(menu), FALSE);
        gtk_widget_set_halign(menu, GTK_ALIGN_START);
        // It goes with the caption, which does not unparent children it
        // did not make itself: its "destroy" (emitted in its dispose) does.
        g_object_set_data(G_OBJECT(row), "orvik-menu", menu);
        g_signal_connect_swapped(caption, "destroy", G_CALLBACK(gtk_widget_unparent), menu);
        g_signal_connect_swapped(menu, "closed", G_CALLBACK(+[](GtkWidget *quiet_row) {
                                     quiet_tooltips(quiet_row, false);
                                 }),
                                 row);
    }
    double cx = x, cy = y;
    gtk_widget_translate_coordinates(row, caption, x, y, &cx, &cy);
    const GdkRectangle at = {static_cast<int>(cx), static_cast<int>(cy), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(menu), &at);
    gtk_widget_grab_focus(row);
    quiet_tooltips(row, true);
    gtk_popover_popup(GTK_POPOVER(menu));
}

void row_pressed(GtkGestureClick *gesture, int, double x, double y, gpointer)
{
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    show_row_menu(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), x, y);
}

// A click on a row (any button) focuses it, so that Ctrl+C copies the
// value clicked, not a row focused before.
void row_clicked(GtkGestureClick *gesture, int, double, double, gpointer)
{
    gtk_widget_grab_focus(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)));
}

gboolean copy_shortcut(GtkWidget *row, GVariant *, gpointer)
{
    copy_value(row, nullptr, nullptr);
    return TRUE;
}

gboolean menu_shortcut(GtkWidget *row, GVariant *, gpointer)
{
    show_row_menu(row, 0, gtk_widget_get_height(row));
    return TRUE;
}

void copy_activated(GSimpleAction *, GVariant *, gpointer row)
{
    copy_value(static_cast<GtkWidget *>(row), nullptr, nullptr);
}

}  // namespace

// ---- Columns: two where they fit, else one ----

namespace {

struct columns_setup {
    int column_minimum;
    int column_spacing;
    int row_spacing;
};

const columns_setup &setup_of(GtkWidget *widget)
{
    return *static_cast<const columns_setup *>(g_object_get_data(G_OBJECT(widget), "orvik-columns"));
}

int column_count(const columns_setup &setup, int width)
{
    return width >= 2 * setup.column_minimum + setup.column_spacing ? 2 : 1;
}

int column_width(const columns_setup &setup, int width, int columns)
{
    return columns == 2 ? (width - setup.column_spacing) / 2 : width;
}

// Heights of the lines for `width`, through `each(child, x, y, w, h)` when
// given; returns the total height.
template <typename Each>
int lay_out(GtkWidget *widget, int width, Each each)
{
    const columns_setup &setup = setup_of(widget);
    const int columns = column_count(setup, width);
    const int cell = MAX(0, column_width(setup, width, columns));
    int y = 0;
    bool first_line = true;
    GtkWidget *child = gtk_widget_get_first_child(widget);
    while (child) {
        GtkWidget *line[2] = {};
        int used = 0;
        for (; child && used < columns; child = gtk_widget_get_next_sibling(child))
            if (gtk_widget_should_layout(child))
                line[used++] = child;
        if (used == 0)
            break;
        int height = 0;
        int widths[2] = {};
        for (int i = 0; i < used; ++i) {
            // Never narrower than the child can be.
            int narrowest = 0, natural = 0;
            gtk_widget_measure(line[i], GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &natural, nullptr, nullptr);
            widths[i] = MAX(cell, narrowest);
            int minimum = 0;
            gtk_widget_measure(line[i], GTK_ORIENTATION_VERTICAL, widths[i], &minimum, &natural, nullptr, nullptr);
            height = MAX(height, natural);
        }
        if (!first_line)
            y += setup.row_spacing;
        first_line = false;
        for (int i = 0; i < used; ++i)
            each(line[i], i * (cell + setup.column_spacing), y, widths[i], height);
        y += height;
    }
    return y;
}

GtkSizeRequestMode columns_request_mode(GtkWidget *)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void columns_measure(GtkWidget *widget, GtkOrientation orientation, int for_size, int *minimum, int *natural,
                     int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        // As wide as the widest child in one column; a second column only
        // where the width is given.
        int widest_minimum = 0, widest_natural = 0;
        for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (!gtk_widget_should_layout(child))
                continue;
            int child_minimum = 0, child_natural = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &child_minimum, &child_natural, nullptr,
                               nullptr);
            widest_minimum = MAX(widest_minimum, child_minimum);
            widest_natural = MAX(widest_natural, child_natural);
        }
        *minimum = widest_minimum;
        *natural = widest_natural;
        return;
    }
    int width = for_size;
    if (width < 0) {
        int narrowest = 0, baseline = 0, other = 0;
        columns_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &width, &baseline, &other);
    }
    const int height = lay_out(widget, width, [](GtkWidget *, int, int, int, int) {});
    *minimum = *natural = height;
}

void columns_allocate(GtkWidget *widget, int width, int, int)
{
    lay_out(widget, width, [](GtkWidget *child, int x, int y, int w, int h) {
        const GtkAllocation area = {x, y, w, h};
        gtk_widget_size_allocate(child, &area, -1);
    });
}

// ---- Wrap: children at their natural width, left to right, a new line
// where the next does not fit ----

template <typename Each>
int wrap(GtkWidget *widget, int width, Each each)
{
    const int spacing = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "orvik-wrap"));
    int x = 0, y = 0, line_height = 0;
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child))
            continue;
        int minimum = 0, natural = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
        const int w = MIN(natural, MAX(minimum, width));
        if (x > 0 && x + w > width) {
            y += line_height + spacing;
            x = 0;
            line_height = 0;
        }
        int h_minimum = 0, h_natural = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, w, &h_minimum, &h_natural, nullptr, nullptr);
        each(child, x, y, w, h_natural);
        line_height = MAX(line_height, h_natural);
        x += w + spacing;
    }
    return y + line_height;
}

void wrap_measure(GtkWidget *widget, GtkOrientation orientation, int for_size, int *minimum, int *natural,
                  int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    const int spacing = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "orvik-wrap"));
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        // As narrow as the widest child; as wide as all in one line.
        int widest = 0, line = 0, count = 0;
        for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (!gtk_widget_should_layout(child))
                continue;
            int child_minimum = 0, child_natural = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &child_minimum, &child_natural, nullptr,
                               nullptr);
            widest = MAX(widest, child_minimum);
            line += child_natural + (count++ > 0 ? spacing : 0);
        }
        *minimum = widest;
        *natural = line;
        return;
    }
    int width = for_size;
    if (width < 0) {
        int narrowest = 0, baseline = 0, other = 0;
        wrap_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &width, &baseline, &other);
    }
    *minimum = *natural = wrap(widget, width, [](GtkWidget *, int, int, int, int) {});
}

void wrap_allocate(GtkWidget *widget, int width, int, int)
{
    // Lines stand at the end of the box where it is aligned to the end.
    const bool end = gtk_widget_get_halign(widget) == GTK_ALIGN_END;
    int used = 0;
    if (end) {
        int minimum = 0, baseline = 0, other = 0;
        wrap_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &used, &baseline, &other);
    }
    const int shift = end && used < width ? width - used : 0;
    wrap(widget, width, [shift](GtkWidget *child, int x, int y, int w, int h) {
        const GtkAllocation area = {x + shift, y, w, h};
        gtk_widget_size_allocate(child, &area, -1);
    });
}

}  // namespace

GtkWidget *orvik_wrap_new(int spacing)
{
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_set_data(G_OBJECT(box), "orvik-wrap", GINT_TO_POINTER(spacing));
    gtk_widget_set_layout_manager(box, gtk_custom_layout_new(columns_request_mode, wrap_measure, wrap_allocate));
    return box;
}

GtkWidget *orvik_columns_new(int column_minimum, int column_spacing, int row_spacing)
{
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto *setup = g_new(columns_setup, 1);
    *setup = {column_minimum, column_spacing, row_spacing};
    g_object_set_data_full(G_OBJECT(box), "orvik-columns", setup, g_free);
    gtk_widget_set_layout_manager(box, gtk_custom_layout_new(columns_request_mode, columns_measure, columns_allocate));
    return box;
}

GtkWidget *orvik_make_value(void)
{
    GtkWidget *value = gtk_inscription_new(orvik_not_available());
    // Room for the longest state word; wider when the card has it.
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(value), 9);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(value), 14);
    gtk_inscription_set_text_overflow(GTK_INSCRIPTION(value), GTK_INSCRIPTION_OVERFLOW_ELLIPSIZE_END);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "data-value");
    return value;
}

void orvik_set_value(GtkWidget *value, const char *text)
{
    if (!text || !*text)
        text = orvik_not_available();
    // The same text again costs nothing, not even a redraw.
    if (g_strcmp0(gtk_inscription_get_text(GTK_INSCRIPTION(value)), text) == 0)
        return;
    gtk_inscription_set_text(GTK_INSCRIPTION(value), text);
    gtk_accessible_update_property(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
}

namespace {

gboolean tooltip_when_cut(GtkWidget *label, int, int, gboolean, GtkTooltip *tooltip, gpointer)
{
    if (!pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
        return FALSE;
    gtk_tooltip_set_text(tooltip, gtk_label_get_text(GTK_LABEL(label)));
    return TRUE;
}

}  // namespace

int orvik_text_width(GtkWidget *widget, const char *text)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(widget, text ? text : "");
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

void orvik_label_cut_at_end(GtkWidget *label)
{
    gtk_label_set_wrap(GTK_LABEL(label), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_has_tooltip(label, TRUE);
    g_signal_connect(label, "query-tooltip", G_CALLBACK(tooltip_when_cut), nullptr);
}

namespace {

// The row's stop for Tab, its Ctrl+C and its "Copy" menu.
void add_copying(GtkWidget *row, GtkWidget *value)
{
    // A focused row copies its value with Ctrl+C, and every row has a
    // "Copy" menu; a screen reader hears the row as its caption and value.
    g_object_set_data(G_OBJECT(row), "orvik-value", value);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   gtk_widget_get_first_child(row), value, nullptr, -1);
    gtk_widget_set_focusable(row, TRUE);
    GtkEventController *keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>c|<Control>Insert"),
                         gtk_callback_action_new(copy_shortcut, nullptr, nullptr)));
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Menu|<Shift>F10"),
                         gtk_callback_action_new(menu_shortcut, nullptr, nullptr)));
    gtk_widget_add_controller(row, keys);
    GtkGesture *focusing = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(focusing), 0);
    // Before a selectable label's own gesture takes the press.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(focusing), GTK_PHASE_CAPTURE);
    g_signal_connect(focusing, "pressed", G_CALLBACK(row_clicked), nullptr);
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(focusing));
    GtkGesture *click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
    g_signal_connect(click, "pressed", G_CALLBACK(row_pressed), nullptr);
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(click));
    GSimpleActionGroup *actions = g_simple_action_group_new();
    GSimpleAction *copy = g_simple_action_new("copy", nullptr);
    g_signal_connect(copy, "activate", G_CALLBACK(copy_activated), row);
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(copy));
    g_object_unref(copy);
    gtk_widget_insert_action_group(row, "row", G_ACTION_GROUP(actions));
    g_object_unref(actions);
}

}  // namespace

GtkWidget *orvik_add_value(GtkWidget *parent, const char *caption)
{
    GtkWidget *row = value_row_new(12);
    gtk_widget_add_css_class(row, "orvik-value-row");
    GtkWidget *name = gtk_label_new(caption);
    gtk_label_set_xalign(GTK_LABEL(name), 0.0f);
    // One line, as wide as its text where the card has the room.
    orvik_label_cut_at_end(name);
    gtk_label_set_width_chars(GTK_LABEL(name), 12);
    gtk_widget_add_css_class(name, "orvik-caption");
    // The captions of one parent share their width: its values line up.
    auto *captions = static_cast<GtkSizeGroup *>(g_object_get_data(G_OBJECT(parent), "orvik-captions"));
    if (!captions) {
        captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
        g_object_set_data_full(G_OBJECT(parent), "orvik-captions", captions, g_object_unref);
    }
    gtk_size_group_add_widget(captions, name);
    GtkWidget *value = orvik_make_value();
    // The caption has its whole width before the value more than its
    // least; the value takes the rest of the row.
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(value), 9);
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), value);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, nullptr, -1);

    add_copying(row, value);
    gtk_box_append(GTK_BOX(parent), row);
    return value;
}

namespace {

void setup_item(GtkSignalListItemFactory *, GtkListItem *item, gpointer)
{
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_list_item_set_child(item, label);
}

void setup_shortened_item(GtkSignalListItemFactory *factory, GtkListItem *item, gpointer data)
{
    setup_item(factory, item, data);
    GtkLabel *label = GTK_LABEL(gtk_list_item_get_child(item));
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(label, 8);
}

void bind_item(GtkSignalListItemFactory *, GtkListItem *item, gpointer)
{
    GtkStringObject *text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
    gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), gtk_string_object_get_string(text));
}

}  // namespace

void orvik_name_control(GtkWidget *control, const char *name)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    if (!GTK_IS_DROP_DOWN(control))
        return;
    for (GtkWidget *child = gtk_widget_get_first_child(control); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child))
            gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

GtkWidget *orvik_drop_down_new(GListModel *items)
{
    GtkWidget *selector = gtk_drop_down_new(items, nullptr);
    GtkListItemFactory *button = gtk_signal_list_item_factory_new();
    g_signal_connect(button, "setup", G_CALLBACK(setup_shortened_item), nullptr);
    g_signal_connect(button, "bind", G_CALLBACK(bind_item), nullptr);
    GtkListItemFactory *list = gtk_signal_list_item_factory_new();
    g_signal_connect(list, "setup", G_CALLBACK(setup_item), nullptr);
    g_signal_connect(list, "bind", G_CALLBACK(bind_item), nullptr);
    gtk_drop_down_set_factory(GTK_DROP_DOWN(selector), button);
    gtk_drop_down_set_list_factory(GTK_DROP_DOWN(selector), list);
    g_object_unref(button);
    g_object_unref(list);
    orvik_scroll_only_when_focused(selector);
    return selector;
}

namespace {

bool holds_focus(GtkWidget *control)
{
    GtkRoot *root = gtk_widget_get_root(control);
    GtkWidget *focus = root ? gtk_root_get_focus(root) : nullptr;
    // A spin button's focus sits in its text entry.
    return focus && (focus == control || gtk_widget_is_ancestor(focus, control));
}

gboolean guard_scroll(GtkEventControllerScroll *controller, double, double dy, gpointer)
{
    GtkWidget *control = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    if (holds_focus(control))
        return FALSE;
    // Scrolls the page the way its scrolled window does: a wheel step is
    // a share of the visible height, a touchpad moves by its own pixels.
    GtkWidget *scroller = gtk_widget_get_ancestor(control, GTK_TYPE_SCROLLED_WINDOW);
    if (scroller) {
        GtkAdjustment *adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
        double step = 1.0;
        if (gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL)
            step = pow(gtk_adjustment_get_page_size(adjustment), 2.0 / 3.0);
        gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + dy * step);
    }
    return TRUE;
}

}  // namespace

void orvik_scroll_only_when_focused(GtkWidget *control)
{
    // Capture phase: seen before the control's own wheel handling, which
    // it then never reaches.
    GtkEventController *scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
    g_signal_connect(scroll, "scroll", G_CALLBACK(guard_scroll), nullptr);
    gtk_widget_add_controller(control, scroll);
}

void orvik_set_value_text(GtkWidget *label, const char *text)
{
    gtk_label_set_text(GTK_LABEL(label), text && *text ? text : orvik_not_available());
    gtk_widget_set_tooltip_text(label, text && *text ? text : nullptr);
}

namespace {

// ---- A caption row of an information page: caption and value side by
// side while every row of its card fits so, else each value under its
// caption, whole where the row is as wide as its text ----

constexpr const char STACKING_KEY[] = "orvik-stacking";  // the row's spacing + 1
constexpr int STACKED_GAP = 2;

// The width a row's value needs for its whole text: an inscription asks for
// a fixed number of characters whatever it holds, a label for its text.
int value_width(GtkWidget *value)
{
    int minimum = 0, natural = 0;
    gtk_widget_measure(value, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    if (GTK_IS_INSCRIPTION(value))
        natural = MAX(minimum, orvik_text_width(value, gtk_inscription_get_text(GTK_INSCRIPTION(value))));
    return natural;
}

int row_spacing_of(GtkWidget *row)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), STACKING_KEY)) - 1;
}

int caption_width(GtkWidget *caption)
{
    int minimum = 0, natural = 0;
    gtk_widget_measure(caption, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    return natural;
}

// Caption (as wide as the page's captions), spacing and the whole value.
int one_line_width(GtkWidget *row)
{
    GtkWidget *caption = gtk_widget_get_first_child(row);
    GtkWidget *value = gtk_widget_get_last_child(row);
    return caption_width(caption) + row_spacing_of(row) + value_width(value);
}

// Whether `test` holds for a caption row of row's card (row among them).
template <typename Test>
bool any_card_row(GtkWidget *row, Test test)
{
    GtkWidget *parent = gtk_widget_get_parent(row);
    for (GtkWidget *other = parent ? gtk_widget_get_first_child(parent) : row; other;
         other = parent ? gtk_widget_get_next_sibling(other) : nullptr)
        if (g_object_get_data(G_OBJECT(other), STACKING_KEY) && test(other))
            return true;
    return false;
}

// The rows of a card stand one way: each under its caption where one of
// them has no room for its whole value beside it.
bool stacked(GtkWidget *row, int width)
{
    return any_card_row(row, [width](GtkWidget *other) {
        return gtk_widget_should_layout(other) && one_line_width(other) > width;
    });
}

int height_for(GtkWidget *child, int width)
{
    int minimum = 0, natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    return natural;
}

void stacking_measure(GtkWidget *row, GtkOrientation orientation, int for_size, int *minimum, int *natural,
                      int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    GtkWidget *caption = gtk_widget_get_first_child(row);
    GtkWidget *value = gtk_widget_get_last_child(row);
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        int caption_minimum = 0, value_minimum = 0, other = 0;
        gtk_widget_measure(caption, orientation, -1, &caption_minimum, &other, nullptr, nullptr);
        gtk_widget_measure(value, orientation, -1, &value_minimum, &other, nullptr, nullptr);
        *minimum = MAX(caption_minimum, value_minimum);
        *natural = MAX(*minimum, one_line_width(row));
        return;
    }
    const int width = for_size >= 0 ? for_size : one_line_width(row);
    if (stacked(row, width)) {
        *minimum = *natural = height_for(caption, width) + STACKED_GAP + height_for(value, width);
        return;
    }
    const int caption_w = caption_width(caption);
    *minimum = *natural =
        MAX(height_for(caption, caption_w), height_for(value, MAX(0, width - caption_w - row_spacing_of(row))));
}

void stacking_allocate(GtkWidget *row, int width, int height, int)
{
    GtkWidget *caption = gtk_widget_get_first_child(row);
    GtkWidget *value = gtk_widget_get_last_child(row);
    if (stacked(row, width)) {
        const int caption_h = height_for(caption, width);
        const GtkAllocation top = {0, 0, width, caption_h};
        gtk_widget_size_allocate(caption, &top, -1);
        const GtkAllocation below = {0, caption_h + STACKED_GAP, width, MAX(0, height - caption_h - STACKED_GAP)};
        gtk_widget_size_allocate(value, &below, -1);
        return;
    }
    const int caption_w = MIN(caption_width(caption), width);
    const GtkAllocation left = {0, 0, caption_w, height};
    gtk_widget_size_allocate(caption, &left, -1);
    const int value_x = MIN(width, caption_w + row_spacing_of(row));
    const GtkAllocation right = {value_x, 0, width - value_x, height};
    gtk_widget_size_allocate(value, &right, -1);
}

void restack(GtkWidget *row)
{
    any_card_row(row, [](GtkWidget *other) {
        gtk_widget_queue_resize(other);
        return false;
    });
}

// A row of a caption and its value, as orvik_add_information and
// orvik_add_value build it, stacks where its card is narrow.
void stack_when_narrow(GtkWidget *caption)
{
    GtkWidget *row = gtk_widget_get_parent(caption);
    if (!GTK_IS_BOX(row) || gtk_orientable_get_orientation(GTK_ORIENTABLE(row)) != GTK_ORIENTATION_HORIZONTAL ||
        gtk_widget_get_first_child(row) != caption || !gtk_widget_get_next_sibling(caption) ||
        gtk_widget_get_next_sibling(gtk_widget_get_next_sibling(caption)))
        return;
    g_object_set_data(G_OBJECT(row), STACKING_KEY, GINT_TO_POINTER(gtk_box_get_spacing(GTK_BOX(row)) + 1));
    gtk_widget_set_layout_manager(row, gtk_custom_layout_new(columns_request_mode, stacking_measure,
                                                             stacking_allocate));
    // An inscription's size does not follow its text, the rows' do: a new
    // value (another GPU's) lays its card's rows out again.
    GtkWidget *value = gtk_widget_get_last_child(row);
    if (GTK_IS_INSCRIPTION(value))
        g_signal_connect_swapped(value, "notify::text", G_CALLBACK(restack), row);
}

}  // namespace

void orvik_align_captions(GtkWidget *page)
{
    auto *captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    GtkWidget *widget = page;
    // Depth first through the page.
    while (widget) {
        if (widget != page && gtk_widget_has_css_class(widget, "orvik-caption")) {
            gtk_size_group_add_widget(captions, widget);
            stack_when_narrow(widget);
        }
        GtkWidget *next = gtk_widget_get_first_child(widget);
        while (!next && widget && widget != page) {
            next = gtk_widget_get_next_sibling(widget);
            if (!next)
                widget = gtk_widget_get_parent(widget);
        }
        if (!next)
            break;
        widget = next;
    }
    // The widgets hold the group.
    g_object_unref(captions);
}

void orvik_show_alert(GtkWindow *parent, const char *message, const char *detail)
{
#if GTK_CHECK_VERSION(4, 10, 0)
    GtkAlertDialog *dialog = gtk_alert_dialog_new("%s", message);
    gtk_alert_dialog_set_detail(dialog, detail);
    gtk_alert_dialog_set_modal(dialog, FALSE);
    gtk_alert_dialog_show(dialog, parent);
    g_object_unref(dialog);
#else
    // GTK before 4.10 has no alert dialog: a small window that does the same.
    GtkWidget *dialog = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 360, -1);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 24);
    gtk_widget_set_margin_bottom(box, 24);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);

    GtkWidget *heading = gtk_label_new(message);
    PangoAttrList *attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(heading), 40);
    gtk_box_append(GTK_BOX(box), heading);

    GtkWidget *text = gtk_label_new(detail);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), text);

    GtkWidget *ok = gtk_button_new_with_label(_("OK"));
    gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(ok, 6);
    g_signal_connect(ok, "clicked", G_CALLBACK(close_alert), dialog);
    gtk_box_append(GTK_BOX(box), ok);

    gtk_window_set_child(GTK_WINDOW(dialog), box);
    gtk_window_set_default_widget(GTK_WINDOW(dialog), ok);
    gtk_window_present(GTK_WINDOW(dialog));
#endif
}

bool orvik_page_visible(GtkWidget *page)
{
    GtkWidget *parent = page ? gtk_widget_get_parent(page) : nullptr;
    return parent && GTK_IS_STACK(parent) && gtk_stack_get_visible_child(GTK_STACK(parent)) == page;
}

void orvik_page_state_attach(GtkWidget *root, const char *key, gpointer state, GDestroyNotify destroy)
{
    g_object_set_data_full(G_OBJECT(root), key, state, destroy);
}

gpointer orvik_page_state(GtkWidget *root, const char *key)
{
    return root ? g_object_get_data(G_OBJECT(root), key) : nullptr;
}
