// The live graphs of the monitoring page. The panel decides which series a
// sample feeds and which cards show; each OrvikGraph keeps its history.
#include "orvik_graph_panel.h"

#include "orvik_config.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *KEY = "orvik-graph-panel";
constexpr uint32_t NO_GPU = 0xFFFFFFFFu;
constexpr int64_t MIN_POINT_DISTANCE_US = 400000;
constexpr const char *NO_ENGINE = N_("No engine available");

OrvikGraph *graph_of(GtkWidget *widget)
{
    return ORVIK_GRAPH(widget);
}

orvik_graph_series *fixed_series(orvik_graph_panel *panel, uint32_t i)
{
    return orvik_graph_series_at(graph_of(panel->fixed[i].graph), 0);
}

orvik_graph_series *engine_series(orvik_graph_panel *panel, uint32_t k)
{
    return orvik_graph_series_at(graph_of(panel->engine_graph), k);
}

GtkWidget *fixed_label(const char *text)
{
    GtkWidget *label = orvik_make_label(text);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    return label;
}

void show_no_value(GtkWidget *label)
{
    char text[128];
    orvik_graph_current_text(nullptr, 0, text, sizeof text);
    gtk_label_set_markup(GTK_LABEL(label), text);
}

GtkWidget *current_label()
{
    GtkWidget *label = fixed_label("");
    gtk_widget_set_focusable(label, FALSE);
    show_no_value(label);
    return label;
}

void show_current(const orvik_graph_series *series, GtkWidget *label, int64_t now)
{
    char text[512];
    orvik_graph_current_text(series, now, text, sizeof text);
    gtk_label_set_markup(GTK_LABEL(label), text);
}

void show_summary(const orvik_graph_series *series, uint32_t seconds, GtkWidget *label, int64_t now)
{
    char text[256];
    orvik_graph_summary_text(series, seconds, now, text, sizeof text);
    gtk_label_set_text(GTK_LABEL(label), text);
}

guint selected_engine(const orvik_graph_panel *panel)
{
    return gtk_drop_down_get_selected(GTK_DROP_DOWN(panel->engine_selector));
}

// A card goes into the flow box in a slot of its own that takes no focus
// and is hidden with the card.
void add_card(orvik_graph_panel *panel, GtkWidget *card)
{
    gtk_flow_box_insert(GTK_FLOW_BOX(panel->grid), card, -1);
    GtkWidget *slot = gtk_widget_get_parent(card);
    gtk_widget_set_focusable(slot, FALSE);
    gtk_widget_set_visible(slot, gtk_widget_get_visible(card));
}

void set_card_visible(GtkWidget *card, gboolean visible)
{
    gtk_widget_set_visible(card, visible);
    gtk_widget_set_visible(gtk_widget_get_parent(card), visible);
}

// Visible cards first, each group in its fixed order: two per row, one per
// row where two do not fit.
void relayout(orvik_graph_panel *panel)
{
    GtkWidget *order[ORVIK_GRAPH_FIXED];
    uint32_t n = 0;
    for (int visible = 1; visible >= 0; --visible) {
        for (const orvik_graph_card &fixed : panel->fixed) {
            if (gtk_widget_get_visible(fixed.card) == visible)
                order[n++] = fixed.card;
        }
    }

    bool in_place = true;
    for (uint32_t j = 0; j < n && in_place; ++j)
        in_place = gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(gtk_widget_get_parent(order[j]))) ==
                   static_cast<int>(j);
    if (in_place)
        return;

    for (uint32_t j = 0; j < n; ++j) {
        g_object_ref(order[j]);
        gtk_flow_box_remove(GTK_FLOW_BOX(panel->grid), gtk_widget_get_parent(order[j]));
    }
    for (uint32_t j = 0; j < n; ++j) {
        add_card(panel, order[j]);
        g_object_unref(order[j]);
    }
}

// New engines arrived: every item is named again, as a second engine of a
// class or GT changes the names of the first. The selection stays.
void name_engines(orvik_graph_panel *panel, uint32_t known)
{
    const char *names[ORVIK_MAX_ENGINES];
    for (uint32_t k = 0; k < panel->engine_count; ++k)
        names[k] = engine_series(panel, k)->name;
    char labels[ORVIK_MAX_ENGINES][ORVIK_GRAPH_LABEL_SIZE];
    const char *items[ORVIK_MAX_ENGINES + 1] = {};
    for (uint32_t k = 0; k < panel->engine_count; ++k) {
        orvik_graph_engine_label(names, panel->engine_count, k, labels[k], sizeof labels[k]);
        items[k] = labels[k];
    }
    const guint selected = known > 0 ? selected_engine(panel) : 0;
    gtk_string_list_splice(panel->engine_names, 0, g_list_model_get_n_items(G_LIST_MODEL(panel->engine_names)),
                           items);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->engine_selector), selected);
    gtk_widget_set_sensitive(panel->engine_selector, TRUE);
}

void range_changed(GtkDropDown *selector, GParamSpec *, gpointer data)
{
    auto *panel = static_cast<orvik_graph_panel *>(data);
    static const uint32_t seconds[] = {30, 60, 120, 300};
    const guint selected = gtk_drop_down_get_selected(selector);
    if (selected < G_N_ELEMENTS(seconds))
        panel->seconds = seconds[selected];
    for (const orvik_graph_card &fixed : panel->fixed)
        orvik_graph_set_seconds(graph_of(fixed.graph), panel->seconds);
    orvik_graph_set_seconds(graph_of(panel->engine_graph), panel->seconds);
    orvik_graph_panel_refresh(panel->root);
}

void engine_changed(GtkDropDown *, GParamSpec *, gpointer data)
{
    orvik_graph_panel_refresh(static_cast<orvik_graph_panel *>(data)->root);
}

}  // namespace

GtkWidget *orvik_graph_panel_new(void)
{
    auto *panel = g_new0(orvik_graph_panel, 1);
    GtkWidget *card = orvik_make_card(_("Real-time graphs"));
    panel->root = card;
    orvik_page_state_attach(card, KEY, panel, g_free);

    GtkWidget *range_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *range_caption = orvik_make_label(_("Time range"));
    gtk_label_set_wrap(GTK_LABEL(range_caption), FALSE);
    gtk_box_append(GTK_BOX(range_row), range_caption);
    static const char *const ranges[] = {N_("30 seconds"), N_("60 seconds"), N_("120 seconds"), N_("300 seconds")};
    const char *range_texts[G_N_ELEMENTS(ranges) + 1] = {};
    for (size_t i = 0; i < G_N_ELEMENTS(ranges); ++i)
        range_texts[i] = _(ranges[i]);
    panel->range_selector = gtk_drop_down_new_from_strings(range_texts);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->range_selector), 1);
    gtk_box_append(GTK_BOX(range_row), panel->range_selector);
    gtk_box_append(GTK_BOX(card), range_row);

    panel->grid = gtk_flow_box_new();
    GtkFlowBox *flow = GTK_FLOW_BOX(panel->grid);
    gtk_flow_box_set_selection_mode(flow, GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(flow, TRUE);
    gtk_flow_box_set_min_children_per_line(flow, 1);
    gtk_flow_box_set_max_children_per_line(flow, 2);
    gtk_flow_box_set_column_spacing(flow, 12);
    gtk_flow_box_set_row_spacing(flow, 12);
    gtk_box_append(GTK_BOX(card), panel->grid);

    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        orvik_graph_card &fixed = panel->fixed[i];
        fixed.card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_hexpand(fixed.card, TRUE);
        gtk_widget_add_css_class(fixed.card, "orvik-card");
        GtkWidget *title = fixed_label(_(orvik_graph_kinds[i].title));
        gtk_widget_add_css_class(title, "card-title");
        gtk_box_append(GTK_BOX(fixed.card), title);
        fixed.current_label = current_label();
        gtk_box_append(GTK_BOX(fixed.card), fixed.current_label);
        fixed.graph = orvik_graph_new(1);
        orvik_graph_series_setup(fixed_series(panel, i), &orvik_graph_kinds[i]);
        gtk_box_append(GTK_BOX(fixed.card), fixed.graph);
        fixed.summary_label = fixed_label(_("No readings"));
        gtk_box_append(GTK_BOX(fixed.card), fixed.summary_label);
        add_card(panel, fixed.card);
    }

    GtkWidget *engine_card = orvik_make_card(_("Hardware engine history"));
    panel->engine_names = gtk_string_list_new(nullptr);
    // The drop-down takes over the list.
    panel->engine_selector = gtk_drop_down_new(G_LIST_MODEL(panel->engine_names), nullptr);
    gtk_box_append(GTK_BOX(engine_card), panel->engine_selector);
    panel->engine_current = current_label();
    gtk_box_append(GTK_BOX(engine_card), panel->engine_current);
    panel->engine_graph = orvik_graph_new(ORVIK_MAX_ENGINES);
    gtk_box_append(GTK_BOX(engine_card), panel->engine_graph);
    panel->engine_summary = fixed_label(_(NO_ENGINE));
    gtk_box_append(GTK_BOX(engine_card), panel->engine_summary);
    gtk_box_append(GTK_BOX(card), engine_card);

    panel->seconds = 60;
    g_signal_connect(panel->range_selector, "notify::selected", G_CALLBACK(range_changed), panel);
    g_signal_connect(panel->engine_selector, "notify::selected", G_CALLBACK(engine_changed), panel);
    orvik_graph_panel_reset(card, NO_GPU);
    return card;
}

orvik_graph_panel *orvik_graph_panel_of(GtkWidget *root)
{
    return static_cast<orvik_graph_panel *>(orvik_page_state(root, KEY));
}

void orvik_graph_panel_refresh(GtkWidget *root)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel)
        return;
    const int64_t now = g_get_monotonic_time();
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        const orvik_graph_card &fixed = panel->fixed[i];
        if (!gtk_widget_get_visible(fixed.card))
            continue;
        show_current(fixed_series(panel, i), fixed.current_label, now);
        show_summary(fixed_series(panel, i), panel->seconds, fixed.summary_label, now);
        orvik_graph_changed(graph_of(fixed.graph));
    }
    const guint selected = selected_engine(panel);
    if (selected < panel->engine_count) {
        gtk_widget_set_tooltip_text(panel->engine_selector, engine_series(panel, selected)->name);
        orvik_graph_set_shown(graph_of(panel->engine_graph), selected);
        show_current(engine_series(panel, selected), panel->engine_current, now);
        show_summary(engine_series(panel, selected), panel->seconds, panel->engine_summary, now);
    } else {
        gtk_widget_set_tooltip_text(panel->engine_selector, nullptr);
        orvik_graph_set_shown(graph_of(panel->engine_graph), ORVIK_GRAPH_NONE);
        show_no_value(panel->engine_current);
        gtk_label_set_text(GTK_LABEL(panel->engine_summary), _(NO_ENGINE));
    }
    orvik_graph_changed(graph_of(panel->engine_graph));
}

void orvik_graph_panel_reset(GtkWidget *root, uint32_t position)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel)
        return;
    for (const orvik_graph_card &fixed : panel->fixed) {
        orvik_graph_clear(graph_of(fixed.graph));
        set_card_visible(fixed.card, TRUE);
    }
    orvik_graph_clear(graph_of(panel->engine_graph));
    relayout(panel);
    panel->engine_count = 0;
    panel->last_time = 0;
    // Without engines the selector shows our own text, not an empty choice.
    // It is not a choice: the panel is not refreshed for it.
    const char *const none[] = {_("No engine"), nullptr};
    g_signal_handlers_block_by_func(panel->engine_selector, reinterpret_cast<gpointer>(engine_changed), panel);
    gtk_string_list_splice(panel->engine_names, 0, g_list_model_get_n_items(G_LIST_MODEL(panel->engine_names)),
                           none);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->engine_selector), 0);
    g_signal_handlers_unblock_by_func(panel->engine_selector, reinterpret_cast<gpointer>(engine_changed), panel);
    gtk_widget_set_sensitive(panel->engine_selector, FALSE);
    orvik_graph_set_shown(graph_of(panel->engine_graph), ORVIK_GRAPH_NONE);
    panel->gpu = position;
}

void orvik_graph_panel_add_sample(GtkWidget *root, uint32_t position, const orvik_sample *sample)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel || !sample)
        return;
    if (position != panel->gpu)
        orvik_graph_panel_reset(root, position);

    // At most one point per 400 ms: refreshes that handlers trigger between
    // two ticks add nothing.
    const int64_t now = g_get_monotonic_time();
    if (panel->last_time != 0 && now - panel->last_time < MIN_POINT_DISTANCE_US)
        return;
    panel->last_time = now;

    bool changed = false;
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        const orvik_reading &reading = sample->*orvik_graph_kinds[i].field;
        orvik_graph_push(fixed_series(panel, i), reading, now);
        const gboolean shown = reading.state != ORVIK_STATE_UNSUPPORTED;
        if (gtk_widget_get_visible(panel->fixed[i].card) != shown) {
            set_card_visible(panel->fixed[i].card, shown);
            changed = true;
        }
    }
    if (changed)
        relayout(panel);

    orvik_reading busy[ORVIK_MAX_ENGINES] = {};
    const uint32_t known = panel->engine_count;
    const size_t engines = std::min<size_t>(sample->engine_count, ORVIK_MAX_ENGINES);
    for (size_t e = 0; e < engines; ++e) {
        const orvik_engine &engine = sample->engines[e];
        char name[sizeof engine.name];
        memcpy(name, engine.name, sizeof name - 1);
        name[sizeof name - 1] = '\0';

        uint32_t k = 0;
        while (k < panel->engine_count && strcmp(engine_series(panel, k)->name, name) != 0)
            ++k;
        if (k == panel->engine_count) {
            if (panel->engine_count == ORVIK_MAX_ENGINES)
                continue;
            orvik_graph_series_setup_engine(engine_series(panel, k), name);
            ++panel->engine_count;
        }
        busy[k] = engine.busy;
    }
    for (uint32_t k = 0; k < panel->engine_count; ++k)
        orvik_graph_push(engine_series(panel, k), busy[k], now);
    if (panel->engine_count != known)
        name_engines(panel, known);

    orvik_graph_panel_refresh(root);
}
