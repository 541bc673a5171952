// The graphs of the monitoring page. The panel decides which series a
// sample feeds; each OrvikGraph keeps its history. Nothing here asks GTK
// for a new layout on a tick: current values and summaries are inscribed
// into fixed sizes, the graphs only redraw.
#include "orvik_graph_panel.h"

#include "orvik_config.h"
#include "orvik_format.h"
#include "orvik_gt_texts.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

const uint32_t orvik_graph_card_order[ORVIK_GRAPH_CARDS] = {
    0,                        // GPU temperature
    2,                        // power
    3,                        // GPU clock
    ORVIK_GRAPH_ENGINE_CARD,  // engine load
    7,                        // GT idle
    4,                        // graphics memory
    1,                        // VRAM temperature
    5,                        // fan 1
    6,                        // fan 2
};

namespace {

constexpr const char *KEY = "orvik-graph-panel";
constexpr uint32_t NO_GPU = 0xFFFFFFFFu;
constexpr int64_t MIN_POINT_DISTANCE_US = 400000;

OrvikGraph *graph_of(GtkWidget *widget)
{
    return ORVIK_GRAPH(widget);
}

// The reading fixed graph i shows.
const orvik_graph_series *fixed_series(orvik_graph_panel *panel, uint32_t i)
{
    return orvik_graph_shown_series(graph_of(panel->fixed[i].graph));
}

constexpr uint32_t CLASSES = ORVIK_GRAPH_ENGINE_CLASSES;
constexpr uint32_t ENGINE_GROUPS = 1 + ORVIK_MAX_GTS;

orvik_graph_series *engine_series(orvik_graph_panel *panel, uint32_t group, unsigned engine_class)
{
    return orvik_graph_series_at(graph_of(panel->engine_graph), group * CLASSES + engine_class);
}

GtkWidget *inscription(const char *css_class, float xalign, unsigned chars)
{
    GtkWidget *text = gtk_inscription_new(nullptr);
    gtk_inscription_set_xalign(GTK_INSCRIPTION(text), xalign);
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(text), chars);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(text), chars);
    gtk_inscription_set_text_overflow(GTK_INSCRIPTION(text), GTK_INSCRIPTION_OVERFLOW_ELLIPSIZE_END);
    if (css_class)
        gtk_widget_add_css_class(text, css_class);
    return text;
}

// Sets an inscription's markup only when it changed: an unchanged value
// costs not even a redraw.
void set_markup(GtkWidget *text, const char *markup)
{
    const char *old = static_cast<const char *>(g_object_get_data(G_OBJECT(text), "orvik-markup"));
    if (g_strcmp0(old, markup) == 0)
        return;
    g_object_set_data_full(G_OBJECT(text), "orvik-markup", g_strdup(markup), g_free);
    gtk_inscription_set_markup(GTK_INSCRIPTION(text), markup);
}

// A state word in the place of a value: in the text's size, not the
// value's, so that it fits the value's width.
std::string state_markup(const char *word)
{
    g_autofree char *escaped = g_markup_escape_text(word, -1);
    return std::string("<span size=\"small\" weight=\"normal\">") + escaped + "</span>";
}

void set_text(GtkWidget *text, const char *value)
{
    if (g_strcmp0(gtk_inscription_get_text(GTK_INSCRIPTION(text)), value) == 0)
        return;
    gtk_inscription_set_text(GTK_INSCRIPTION(text), value);
    gtk_accessible_update_property(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_PROPERTY_LABEL, value, -1);
}

void show_current(const orvik_graph_series *series, GtkWidget *label, int64_t now)
{
    char text[512];
    const orvik_rgb colour = series ? orvik_graph_series_colour(label, series) : orvik_rgb{};
    orvik_graph_current_text(series, now, series ? &colour : nullptr, text, sizeof text);
    // A value comes coloured as markup; a state word as plain text.
    const bool value = g_str_has_prefix(text, "<span");
    set_markup(label, value ? text : state_markup(text).c_str());
    // What a screen reader says: the text without its colour.
    char plain[ORVIK_FORMAT_SIZE];
    orvik_graph_current_text(series, now, nullptr, plain, sizeof plain);
    gtk_accessible_update_property(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_PROPERTY_LABEL, plain, -1);
    // A long title leaves a state word less room than it needs in a
    // narrow window: its tooltip says it whole. A number always fits.
    const char *tooltip = value ? nullptr : plain;
    if (g_strcmp0(gtk_widget_get_tooltip_text(label), tooltip) != 0)
        gtk_widget_set_tooltip_text(label, tooltip);
}

void show_summary(const orvik_graph_series *series, uint32_t seconds, GtkWidget *label, int64_t now)
{
    char text[256];
    orvik_graph_summary_text(series, seconds, now, text, sizeof text);
    set_text(label, text);
}

// The engine group chosen: all GTs unless a GT is.
uint32_t selected_group(const orvik_graph_panel *panel)
{
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(panel->gt_selector));
    return selected <= panel->engine_gt_count && gtk_widget_get_visible(panel->gt_selector) ? selected : 0;
}

// A card's head: the title, and the current value at the end. The value
// has at least the room of the card's widest number ("orvik-widest", one
// number a line), the title its whole width next, and only then does the
// value widen towards a state word's room. A GtkBox would share what is
// beyond the least between the two and cut the title beside a value's
// unused room. No width depends on the value shown: a tick lays out nothing.
constexpr int HEAD_SPACING = 8;

struct head_sizes {
    GtkWidget *title, *value;
    int title_minimum, title_natural, value_minimum, value_natural;
};

head_sizes measure_head(GtkWidget *head)
{
    head_sizes sizes = {};
    sizes.title = gtk_widget_get_first_child(head);
    sizes.value = gtk_widget_get_next_sibling(sizes.title);
    gtk_widget_measure(sizes.title, GTK_ORIENTATION_HORIZONTAL, -1, &sizes.title_minimum, &sizes.title_natural,
                       nullptr, nullptr);
    gtk_widget_measure(sizes.value, GTK_ORIENTATION_HORIZONTAL, -1, &sizes.value_minimum, &sizes.value_natural,
                       nullptr, nullptr);
    // In the value's own font: a layout of several lines is as wide as its
    // widest.
    if (const char *widest = static_cast<const char *>(g_object_get_data(G_OBJECT(head), "orvik-widest")))
        sizes.value_minimum = std::max(sizes.value_minimum, orvik_text_width(sizes.value, widest));
    sizes.value_natural = std::max(sizes.value_natural, sizes.value_minimum);
    return sizes;
}

void head_measure(GtkWidget *head, GtkOrientation orientation, int, int *minimum, int *natural,
                  int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        const head_sizes sizes = measure_head(head);
        *minimum = sizes.title_minimum + HEAD_SPACING + sizes.value_minimum;
        *natural = sizes.title_natural + HEAD_SPACING + sizes.value_natural;
        return;
    }
    *minimum = *natural = 0;
    for (GtkWidget *child = gtk_widget_get_first_child(head); child; child = gtk_widget_get_next_sibling(child)) {
        int low = 0, high = 0;
        gtk_widget_measure(child, orientation, -1, &low, &high, nullptr, nullptr);
        *minimum = std::max(*minimum, low);
        *natural = std::max(*natural, high);
    }
}

void head_allocate(GtkWidget *head, int width, int height, int)
{
    const head_sizes sizes = measure_head(head);
    const int value_width =
        std::clamp(width - HEAD_SPACING - sizes.title_natural, sizes.value_minimum, sizes.value_natural);
    const int title_width = std::max(0, width - HEAD_SPACING - value_width);
    const bool rtl = gtk_widget_get_direction(head) == GTK_TEXT_DIR_RTL;
    const GtkAllocation title = {rtl ? width - title_width : 0, 0, title_width, height};
    const GtkAllocation value = {rtl ? 0 : width - value_width, 0, value_width, height};
    gtk_widget_size_allocate(sizes.title, &title, -1);
    gtk_widget_size_allocate(sizes.value, &value, -1);
}

// The numbers a card's head may show, one a line: each kind's largest
// reading in digits of the widest, through the formatter, so that decimals,
// decimal mark and unit are those shown.
std::string widest_numbers(const orvik_graph_card &card)
{
    std::string numbers;
    for (uint32_t s = 0; s < card.kind_count; ++s) {
        const orvik_quantity quantity = orvik_graph_kinds[card.kinds[s]].quantity;
        double largest = 888;  // °C
        switch (quantity) {
        case orvik_quantity::frequency:
        case orvik_quantity::fan_speed:
            largest = 8888;
            break;
        case orvik_quantity::power:
            largest = 888.8;
            break;
        case orvik_quantity::voltage:
            largest = 8.88;
            break;
        case orvik_quantity::percent:
            largest = 100;
            break;
        case orvik_quantity::temperature:
            break;
        }
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_value(quantity, largest, text, sizeof text);
        numbers += (numbers.empty() ? "" : "\n") + std::string(text);
    }
    return numbers;
}

// A card: its head, the graph, the summary and the room for its values.
orvik_graph_card make_card(const char *title, GtkWidget *graph)
{
    orvik_graph_card card = {};
    card.card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_hexpand(card.card, TRUE);
    gtk_widget_add_css_class(card.card, "orvik-card");
    gtk_widget_add_css_class(card.card, "orvik-graph-card");
    GtkWidget *head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(head, gtk_custom_layout_new(nullptr, head_measure, head_allocate));
    GtkWidget *name = gtk_label_new(title);
    card.title_label = name;
    gtk_label_set_xalign(GTK_LABEL(name), 0.0f);
    orvik_label_cut_at_end(name);
    gtk_widget_set_hexpand(name, TRUE);
    gtk_widget_add_css_class(name, "card-title");
    gtk_box_append(GTK_BOX(head), name);
    // Room for a state word, written smaller, where the title leaves it;
    // the least is the card's widest number (set with its kinds).
    card.current_label = inscription("orvik-graph-value", 1.0f, 11);
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(card.current_label), 0);
    set_markup(card.current_label, state_markup(orvik_state_text(ORVIK_STATE_UNAVAILABLE)).c_str());
    gtk_accessible_update_relation(GTK_ACCESSIBLE(card.current_label), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name,
                                   nullptr, -1);
    gtk_box_append(GTK_BOX(head), card.current_label);
    gtk_box_append(GTK_BOX(card.card), head);
    card.graph = graph;
    gtk_box_append(GTK_BOX(card.card), graph);
    card.summary_label = inscription("orvik-caption", 0.0f, 20);
    gtk_box_append(GTK_BOX(card.card), card.summary_label);
    card.details = orvik_columns_new(260, 16, 2);
    gtk_box_append(GTK_BOX(card.card), card.details);
    return card;
}

// Every card's selector stands in one place: right below the head (title
// and value), at its start; the head keeps its width for them also in a
// narrow window.
void place_selector(orvik_graph_card &card, GtkWidget *selector)
{
    card.selector = selector;
    gtk_widget_set_halign(selector, GTK_ALIGN_START);
    gtk_widget_set_hexpand(selector, FALSE);
    gtk_box_insert_child_after(GTK_BOX(card.card), selector, gtk_widget_get_parent(card.title_label));
}

void add_card(orvik_graph_panel *panel, GtkWidget *card)
{
    gtk_box_append(GTK_BOX(panel->root), card);
}

// The GT selector's items: all GTs, then each GT by its title where the
// sample names it. The choice stays.
void name_gts(orvik_graph_panel *panel, const orvik_sample *sample)
{
    char titles[ORVIK_MAX_GTS][64];
    const char *items[ORVIK_MAX_GTS + 2] = {_("All GTs")};
    for (uint32_t g = 0; g < panel->engine_gt_count; ++g) {
        snprintf(titles[g], sizeof titles[g], "GT %u", panel->engine_gts[g]);
        for (size_t k = 0; k < std::min<size_t>(sample->gt_count, ORVIK_MAX_GTS); ++k)
            if (sample->gts[k].id == panel->engine_gts[g])
                orvik_gt_title(&sample->gts[k], titles[g], sizeof titles[g]);
        items[g + 1] = titles[g];
    }
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(panel->gt_selector));
    gtk_string_list_splice(panel->gt_names, 0, g_list_model_get_n_items(G_LIST_MODEL(panel->gt_names)), items);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->gt_selector),
                               selected <= panel->engine_gt_count ? selected : 0);
    gtk_widget_set_visible(panel->gt_selector, panel->engine_gt_count > 1);
}

// The legend entry of a class: its colour, title and load.
void show_legend(orvik_graph_panel *panel, unsigned engine_class, const orvik_graph_series *series, int64_t now)
{
    GtkWidget *label = panel->legend_labels[engine_class];
    const bool shown = series != nullptr;
    if (gtk_widget_get_visible(label) != shown)
        gtk_widget_set_visible(label, shown);
    if (!shown)
        return;
    char value[ORVIK_FORMAT_SIZE];
    orvik_graph_current_text(series, now, nullptr, value, sizeof value);
    const orvik_rgb colour = orvik_graph_series_colour(label, series);
    g_autofree char *text =
        g_markup_printf_escaped("<span foreground=\"#%02x%02x%02x\">\u25cf</span> %s %s",
                                static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
                                static_cast<int>(colour.blue * 255 + 0.5), orvik_engine_class_title(engine_class),
                                value);
    set_markup(label, text);
    g_autofree char *plain = g_strdup_printf("%s %s", orvik_engine_class_title(engine_class), value);
    gtk_accessible_update_property(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_PROPERTY_LABEL, plain, -1);
}

// The engine card: every class of the chosen group drawn, each in the
// legend; the busiest class, named, as the head value.
void refresh_engines(orvik_graph_panel *panel, int64_t now)
{
    const uint32_t group = selected_group(panel);
    const uint32_t classes = panel->engine_classes[group];
    orvik_graph_set_drawn(graph_of(panel->engine_graph), group * CLASSES, classes);
    if (!classes)
        orvik_graph_set_shown(graph_of(panel->engine_graph), ORVIK_GRAPH_NONE);
    const orvik_graph_series *busiest = nullptr;
    unsigned busiest_class = 0;
    double load = -1;
    for (unsigned c = 0; c < CLASSES; ++c) {
        const orvik_graph_series *series = (classes & (1u << c)) ? engine_series(panel, group, c) : nullptr;
        show_legend(panel, c, series, now);
        if (!series || series->count == 0)
            continue;
        const orvik_graph_point &newest = orvik_graph_point_at(series, series->count - 1);
        if (!busiest || (newest.valid && now - newest.time_us <= 1500000 && newest.value > load)) {
            busiest = series;
            busiest_class = c;
            load = newest.valid && now - newest.time_us <= 1500000 ? newest.value : -1;
        }
    }
    char plain[ORVIK_FORMAT_SIZE];
    orvik_graph_current_text(busiest, now, nullptr, plain, sizeof plain);
    if (busiest && load >= 0) {
        const orvik_rgb colour = orvik_graph_series_colour(panel->engine.current_label, busiest);
        g_autofree char *markup = g_markup_printf_escaped(
            // The class smaller than its load, so that both fit the head.
            "<span foreground=\"#%02x%02x%02x\"><span size=\"small\">%s</span> %s</span>",
            static_cast<int>(colour.red * 255 + 0.5),
            static_cast<int>(colour.green * 255 + 0.5), static_cast<int>(colour.blue * 255 + 0.5),
            orvik_engine_class_title(busiest_class), plain);
        set_markup(panel->engine.current_label, markup);
        g_autofree char *said = g_strdup_printf("%s %s", orvik_engine_class_title(busiest_class), plain);
        gtk_accessible_update_property(GTK_ACCESSIBLE(panel->engine.current_label), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       said, -1);
    } else {
        set_markup(panel->engine.current_label, state_markup(plain).c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(panel->engine.current_label), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       plain, -1);
    }
    // The statistics are the busiest class's: the line says whose.
    char summary[256];
    orvik_graph_summary_text(busiest, panel->seconds, now, summary, sizeof summary);
    if (busiest && summary[0]) {
        // TRANSLATORS: an engine class and its statistics ("Video: Min. 0 % · …").
        g_autofree char *whose = g_strdup_printf(_("%s: %s"), orvik_engine_class_title(busiest_class), summary);
        set_text(panel->engine.summary_label, whose);
    } else {
        set_text(panel->engine.summary_label, summary);
    }
    orvik_graph_changed(graph_of(panel->engine_graph));
}

}  // namespace

// One GPU's history while another is shown: every graph's series as they
// were, and what the panel knew of its engines.
struct orvik_graph_kept {
    char key[32];
    orvik_graph_series *fixed[ORVIK_GRAPH_FIXED];
    orvik_graph_series *engine;
    uint32_t engine_gts[ORVIK_MAX_GTS];
    uint32_t engine_gt_count;
    uint32_t engine_classes[1 + ORVIK_MAX_GTS];
    char gt_names[1 + ORVIK_MAX_GTS][64];
    guint gt_selected;
    int64_t last_time;
};

namespace {

void forget_kept(orvik_graph_kept *&kept)
{
    if (!kept)
        return;
    for (orvik_graph_series *series : kept->fixed)
        g_free(series);
    g_free(kept->engine);
    g_free(kept);
    kept = nullptr;
}

void copy_series(OrvikGraph *graph, orvik_graph_series *to)
{
    for (uint32_t s = 0; s < orvik_graph_series_count(graph); ++s)
        to[s] = *orvik_graph_series_at(graph, s);
}

void restore_series(OrvikGraph *graph, const orvik_graph_series *from)
{
    for (uint32_t s = 0; s < orvik_graph_series_count(graph); ++s)
        *orvik_graph_series_at(graph, s) = from[s];
}

// The record kept for `key`, made where `make` asks (its series are
// allocated once, on the first switch away from that GPU, never on a tick).
orvik_graph_kept *kept_for(orvik_graph_panel *panel, const char *key, bool make)
{
    orvik_graph_kept **free_slot = nullptr;
    for (orvik_graph_kept *&kept : panel->kept) {
        if (kept && strcmp(kept->key, key) == 0)
            return kept;
        if (!kept && !free_slot)
            free_slot = &kept;
    }
    if (!make || !free_slot)
        return nullptr;
    auto *kept = g_new0(orvik_graph_kept, 1);
    g_strlcpy(kept->key, key, sizeof kept->key);
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        kept->fixed[i] = g_new0(orvik_graph_series, orvik_graph_series_count(graph_of(panel->fixed[i].graph)));
    kept->engine = g_new0(orvik_graph_series, orvik_graph_series_count(graph_of(panel->engine_graph)));
    *free_slot = kept;
    return kept;
}

void keep_history(orvik_graph_panel *panel)
{
    if (!panel->key[0])
        return;
    orvik_graph_kept *kept = kept_for(panel, panel->key, true);
    if (!kept)
        return;
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        copy_series(graph_of(panel->fixed[i].graph), kept->fixed[i]);
    copy_series(graph_of(panel->engine_graph), kept->engine);
    std::copy(std::begin(panel->engine_gts), std::end(panel->engine_gts), kept->engine_gts);
    kept->engine_gt_count = panel->engine_gt_count;
    std::copy(std::begin(panel->engine_classes), std::end(panel->engine_classes), kept->engine_classes);
    const guint names = g_list_model_get_n_items(G_LIST_MODEL(panel->gt_names));
    for (guint n = 0; n < G_N_ELEMENTS(kept->gt_names); ++n)
        g_strlcpy(kept->gt_names[n], n < names ? gtk_string_list_get_string(panel->gt_names, n) : "",
                  sizeof kept->gt_names[n]);
    kept->gt_selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(panel->gt_selector));
    kept->last_time = panel->last_time;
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

void gt_changed(GtkDropDown *, GParamSpec *, gpointer data)
{
    orvik_graph_panel_refresh(static_cast<orvik_graph_panel *>(data)->root);
}

// The chosen reading of a fixed graph: its series drawn, its title above.
void show_choice(orvik_graph_card &card)
{
    const guint item = gtk_drop_down_get_selected(GTK_DROP_DOWN(card.choice));
    const guint items = g_list_model_get_n_items(G_LIST_MODEL(card.choice_names));
    const uint32_t series = item < items ? card.choice_series[item] : 0;
    orvik_graph_set_shown(graph_of(card.graph), series);
    const bool choice = gtk_widget_get_visible(card.choice);
    const char *title = choice ? card.subject : card.titles[series];
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(card.title_label)), title) != 0)
        gtk_label_set_text(GTK_LABEL(card.title_label), title);
    gtk_accessible_update_property(GTK_ACCESSIBLE(card.choice), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   card.titles[series], -1);
}

void choice_changed(GtkDropDown *selector, GParamSpec *, gpointer data)
{
    auto *panel = static_cast<orvik_graph_panel *>(data);
    for (orvik_graph_card &card : panel->fixed)
        if (card.choice == GTK_WIDGET(selector))
            show_choice(card);
    orvik_graph_panel_refresh(panel->root);
}

void destroy(gpointer data)
{
    auto *panel = static_cast<orvik_graph_panel *>(data);
    for (orvik_graph_kept *&kept : panel->kept)
        forget_kept(kept);
    g_clear_object(&panel->range_selector);
    for (orvik_graph_card &card : panel->fixed)
        g_clear_object(&card.choice_names);
    g_free(panel);
}

}  // namespace

GtkWidget *orvik_graph_panel_new(void)
{
    auto *panel = g_new0(orvik_graph_panel, 1);
    // Two cards per line from about 700 pixels on.
    panel->root = orvik_columns_new(340, 12, 12);
    orvik_page_state_attach(panel->root, KEY, panel, destroy);

    static const char *const ranges[] = {N_("30 seconds"), N_("60 seconds"), N_("2 minutes"), N_("5 minutes")};
    const char *range_texts[G_N_ELEMENTS(ranges) + 1] = {};
    for (size_t i = 0; i < G_N_ELEMENTS(ranges); ++i)
        range_texts[i] = _(ranges[i]);
    // Held by the panel as well: the page places it in its head.
    panel->range_selector =
        GTK_WIDGET(g_object_ref_sink(orvik_drop_down_new(G_LIST_MODEL(gtk_string_list_new(range_texts)))));
    gtk_widget_set_tooltip_text(panel->range_selector, _("Time range of the graphs"));
    // A screen reader names a drop-down by its label, not its tooltip.
    orvik_name_control(panel->range_selector, _("Time range of the graphs"));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->range_selector), 1);

    // Each fixed graph holds a series per reading it offers.
    uint32_t kinds[ORVIK_GRAPH_FIXED][ORVIK_GRAPH_CHOICES] = {};
    uint32_t kind_counts[ORVIK_GRAPH_FIXED] = {};
    for (uint32_t k = 0; k < ORVIK_GRAPH_KINDS; ++k) {
        const uint32_t i = orvik_graph_kinds[k].graph;
        kinds[i][kind_counts[i]++] = k;
    }
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        GtkWidget *graph = orvik_graph_new(kind_counts[i]);
        for (uint32_t s = 0; s < kind_counts[i]; ++s)
            orvik_graph_series_setup(orvik_graph_series_at(graph_of(graph), s), &orvik_graph_kinds[kinds[i][s]]);
        orvik_graph_card &card = panel->fixed[i];
        card = make_card(_(orvik_graph_kinds[i].title), graph);
        card.kind_count = kind_counts[i];
        for (uint32_t s = 0; s < kind_counts[i]; ++s) {
            card.kinds[s] = kinds[i][s];
            g_strlcpy(card.titles[s], _(orvik_graph_kinds[kinds[i][s]].title), sizeof card.titles[s]);
        }
        g_object_set_data_full(G_OBJECT(gtk_widget_get_parent(card.title_label)), "orvik-widest",
                               g_strdup(widest_numbers(card).c_str()), g_free);
        // Where there is a choice of reading, the title names what the
        // card shows and the choice the reading shown.
        card.subject = i == 0 ? C_("card", "Temperature") : i == 2 ? C_("card", "Power") : _(orvik_graph_kinds[i].title);
        card.choice_names = gtk_string_list_new(nullptr);
        // The drop-down takes over the list, held by the card as well.
        g_object_ref(card.choice_names);
        card.choice = orvik_drop_down_new(G_LIST_MODEL(card.choice_names));
        orvik_name_control(card.choice, card.subject);
        gtk_widget_set_visible(card.choice, FALSE);
        place_selector(card, card.choice);
        g_signal_connect(card.choice, "notify::selected", G_CALLBACK(choice_changed), panel);
        // The one card where a high line means less work: it says so.
        if (orvik_graph_kinds[i].gt_field == &orvik_gt::idle) {
            GtkWidget *caption = gtk_label_new(_("The share of time the GT slept: high means little work."));
            gtk_label_set_wrap(GTK_LABEL(caption), TRUE);
            gtk_label_set_xalign(GTK_LABEL(caption), 0.0f);
            gtk_widget_add_css_class(caption, "orvik-caption");
            gtk_box_insert_child_after(GTK_BOX(card.card), caption, card.selector);
        }
    }

    panel->gt_names = gtk_string_list_new(nullptr);
    // The drop-down takes over the list. It shows where the engines span
    // more than one GT.
    panel->gt_selector = orvik_drop_down_new(G_LIST_MODEL(panel->gt_names));
    gtk_widget_set_tooltip_text(panel->gt_selector, _("Engines of which GT"));
    orvik_name_control(panel->gt_selector, _("Engines of which GT"));
    panel->engine_graph = orvik_graph_new(CLASSES * ENGINE_GROUPS);
    for (uint32_t g = 0; g < ENGINE_GROUPS; ++g)
        for (unsigned c = 0; c < CLASSES; ++c)
            orvik_graph_series_setup_engine_class(engine_series(panel, g, c), c);
    panel->engine = make_card(_("Engine load"), panel->engine_graph);
    // The head holds the busiest class and its load; the title keeps its
    // whole width, the value gives way.
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(panel->engine.current_label), 8);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(panel->engine.current_label), 20);
    gtk_label_set_ellipsize(GTK_LABEL(panel->engine.title_label), PANGO_ELLIPSIZE_NONE);
    // The choice of GT where other cards have their choice.
    place_selector(panel->engine, panel->gt_selector);
    gtk_widget_set_visible(panel->gt_selector, FALSE);
    // The legend below the graph, in the fixed order of the classes.
    panel->legend = orvik_wrap_new(16);
    for (unsigned c = 0; c < CLASSES; ++c) {
        // As wide as its dot, the class's title and a load or the word for
        // a missing one ("Not available"): entries do not cut.
        const long reading = MAX(g_utf8_strlen(orvik_state_text(ORVIK_STATE_UNAVAILABLE), -1), 7);
        GtkWidget *entry = inscription(
            nullptr, 0.0f, static_cast<unsigned>(g_utf8_strlen(orvik_engine_class_title(c), -1) + reading + 3));
        gtk_widget_set_visible(entry, FALSE);
        gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       orvik_engine_class_title(c), -1);
        panel->legend_labels[c] = entry;
        gtk_box_append(GTK_BOX(panel->legend), entry);
    }
    gtk_box_insert_child_after(GTK_BOX(panel->engine.card), panel->legend, panel->engine_graph);

    for (uint32_t position : orvik_graph_card_order)
        add_card(panel, position == ORVIK_GRAPH_ENGINE_CARD ? panel->engine.card : panel->fixed[position].card);

    panel->seconds = 60;
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        orvik_graph_panel_offer(panel->root, i, ~0u, nullptr);
    g_signal_connect(panel->range_selector, "notify::selected", G_CALLBACK(range_changed), panel);
    g_signal_connect(panel->gt_selector, "notify::selected", G_CALLBACK(gt_changed), panel);
    orvik_graph_panel_reset(panel->root, NO_GPU);
    return panel->root;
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
    refresh_engines(panel, now);
}

uint32_t orvik_graph_panel_shown_kind(GtkWidget *root, uint32_t index)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel || index >= ORVIK_GRAPH_FIXED)
        return ORVIK_GRAPH_KINDS;
    const orvik_graph_card &card = panel->fixed[index];
    const orvik_graph_series *shown = fixed_series(panel, index);
    for (uint32_t s = 0; s < card.kind_count; ++s)
        if (shown && orvik_graph_series_at(graph_of(card.graph), s) == shown)
            return card.kinds[s];
    return ORVIK_GRAPH_KINDS;
}

orvik_graph_series *orvik_graph_panel_engine_series(GtkWidget *root, uint32_t group, unsigned engine_class)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel || group >= ENGINE_GROUPS || engine_class >= CLASSES)
        return nullptr;
    return engine_series(panel, group, engine_class);
}

void orvik_graph_panel_reset(GtkWidget *root, uint32_t position)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel)
        return;
    for (const orvik_graph_card &fixed : panel->fixed)
        orvik_graph_clear(graph_of(fixed.graph));
    orvik_graph_clear(graph_of(panel->engine_graph));
    panel->engine_gt_count = 0;
    for (uint32_t &classes : panel->engine_classes)
        classes = 0;
    panel->last_time = 0;
    // No engines, no choice: the selector hides until the engines span
    // two GTs.
    g_signal_handlers_block_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
    gtk_string_list_splice(panel->gt_names, 0, g_list_model_get_n_items(G_LIST_MODEL(panel->gt_names)), nullptr);
    g_signal_handlers_unblock_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
    gtk_widget_set_visible(panel->gt_selector, FALSE);
    orvik_graph_set_drawn(graph_of(panel->engine_graph), 0, 0);
    orvik_graph_set_shown(graph_of(panel->engine_graph), ORVIK_GRAPH_NONE);
    panel->gpu = position;
    panel->key[0] = '\0';
}

void orvik_graph_panel_switch(GtkWidget *root, uint32_t position, const char *key)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel)
        return;
    if (key && strcmp(key, panel->key) == 0) {
        panel->gpu = position;
        return;
    }
    keep_history(panel);
    orvik_graph_panel_reset(root, position);
    g_strlcpy(panel->key, key ? key : "", sizeof panel->key);
    const orvik_graph_kept *kept = key ? kept_for(panel, key, false) : nullptr;
    if (!kept)
        return;
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        restore_series(graph_of(panel->fixed[i].graph), kept->fixed[i]);
    restore_series(graph_of(panel->engine_graph), kept->engine);
    std::copy(std::begin(kept->engine_gts), std::end(kept->engine_gts), panel->engine_gts);
    panel->engine_gt_count = kept->engine_gt_count;
    std::copy(std::begin(kept->engine_classes), std::end(kept->engine_classes), panel->engine_classes);
    panel->last_time = kept->last_time;
    const char *items[G_N_ELEMENTS(kept->gt_names) + 1] = {};
    for (uint32_t n = 0; n < G_N_ELEMENTS(kept->gt_names) && kept->gt_names[n][0]; ++n)
        items[n] = kept->gt_names[n];
    g_signal_handlers_block_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
    gtk_string_list_splice(panel->gt_names, 0, g_list_model_get_n_items(G_LIST_MODEL(panel->gt_names)), items);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel->gt_selector),
                               kept->gt_selected <= panel->engine_gt_count ? kept->gt_selected : 0);
    g_signal_handlers_unblock_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
    gtk_widget_set_visible(panel->gt_selector, panel->engine_gt_count > 1);
}

void orvik_graph_panel_set_card_shown(GtkWidget *root, uint32_t index, bool shown)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel || index >= ORVIK_GRAPH_FIXED)
        return;
    GtkWidget *card = panel->fixed[index].card;
    if (gtk_widget_get_visible(card) == shown)
        return;
    // The others close up: no gap where a card is hidden.
    gtk_widget_set_visible(card, shown);
    if (shown)
        orvik_graph_changed(graph_of(panel->fixed[index].graph));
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

    // The clock axis reaches the GPU's highest clock, the card power axis
    // its power limit, where they are published.
    auto valid_value = [](const orvik_reading &reading) {
        return reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value) && reading.value > 0 ? reading.value
                                                                                                        : 0.0;
    };
    const double top_clock = std::max(valid_value(sample->boost_frequency), valid_value(sample->max_frequency));
    const double power_limit = valid_value(sample->power_limit);
    // A temperature axis reaches the sensor's critical temperature, else
    // the one at which the card shuts down, else 100 °C.
    auto temperature_top = [&](int32_t index) {
        const orvik_sensors &sensors = sample->sensors;
        if (index < 0 || static_cast<size_t>(index) >= std::min<size_t>(sensors.temperature_count,
                                                                         ORVIK_MAX_TEMPERATURES))
            return 100.0;
        const orvik_temperature &channel = sensors.temperatures[index];
        const double critical = valid_value(channel.critical);
        return critical > 0 ? critical : valid_value(channel.emergency) > 0 ? channel.emergency.value : 100.0;
    };
    // A fan's axis reaches its published maximum (fanN_max).
    auto fan_top = [&](uint32_t channel) {
        const orvik_sensors &sensors = sample->sensors;
        for (size_t i = 0; i < std::min<size_t>(sensors.fan_count, ORVIK_MAX_FANS); ++i)
            if (sensors.fans[i].channel == channel)
                return valid_value(sensors.fans[i].max);
        return 0.0;
    };
    for (orvik_graph_card &card : panel->fixed)
        for (uint32_t s = 0; s < card.kind_count; ++s) {
            const orvik_graph_kind &kind = orvik_graph_kinds[card.kinds[s]];
            orvik_graph_series *series = orvik_graph_series_at(graph_of(card.graph), s);
            if (kind.quantity == orvik_quantity::frequency)
                series->scale_top = top_clock;
            else if (kind.field == &orvik_sample::power)
                series->scale_top = power_limit;
            else if (kind.field == &orvik_sample::gpu_temperature)
                series->scale_top = temperature_top(sample->sensors.gpu_index);
            else if (kind.field == &orvik_sample::vram_temperature)
                series->scale_top = temperature_top(sample->sensors.vram_index);
            else if (kind.field == &orvik_sample::fan1 || kind.field == &orvik_sample::fan2)
                series->scale_top = fan_top(kind.field == &orvik_sample::fan1 ? 1 : 2);
            orvik_graph_push(series, orvik_graph_kind_reading(&kind, sample), now);
        }

    // Which GTs the engines span and which classes each has.
    const uint32_t known_gts = panel->engine_gt_count;
    const size_t engines = std::min<size_t>(sample->engine_count, ORVIK_MAX_ENGINES);
    for (size_t e = 0; e < engines; ++e) {
        char name[sizeof sample->engines[e].name];
        memcpy(name, sample->engines[e].name, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        const orvik_engine_id id = orvik_engine_parse(name);
        if (id.engine_class < 0)
            continue;
        const uint32_t bit = 1u << id.engine_class;
        panel->engine_classes[0] |= bit;
        if (!id.has_gt)
            continue;
        uint32_t g = 0;
        while (g < panel->engine_gt_count && panel->engine_gts[g] < id.gt)
            ++g;
        if (g == panel->engine_gt_count || panel->engine_gts[g] != id.gt) {
            if (panel->engine_gt_count == ORVIK_MAX_GTS)
                continue;
            // Kept ascending: the groups behind move up with their history.
            for (uint32_t k = panel->engine_gt_count; k > g; --k) {
                panel->engine_gts[k] = panel->engine_gts[k - 1];
                panel->engine_classes[k + 1] = panel->engine_classes[k];
                for (unsigned c = 0; c < CLASSES; ++c)
                    *engine_series(panel, k + 1, c) = *engine_series(panel, k, c);
            }
            panel->engine_gts[g] = id.gt;
            panel->engine_classes[g + 1] = 0;
            for (unsigned c = 0; c < CLASSES; ++c)
                orvik_graph_series_setup_engine_class(engine_series(panel, g + 1, c), c);
            ++panel->engine_gt_count;
        }
        panel->engine_classes[g + 1] |= bit;
    }
    for (unsigned c = 0; c < CLASSES; ++c) {
        orvik_graph_push(engine_series(panel, 0, c), orvik_engine_class_load(sample, c, true, 0), now);
        for (uint32_t g = 0; g < panel->engine_gt_count; ++g)
            orvik_graph_push(engine_series(panel, g + 1, c),
                             orvik_engine_class_load(sample, c, false, panel->engine_gts[g]), now);
    }
    if (panel->engine_gt_count != known_gts) {
        g_signal_handlers_block_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
        name_gts(panel, sample);
        g_signal_handlers_unblock_by_func(panel->gt_selector, reinterpret_cast<gpointer>(gt_changed), panel);
    }

    orvik_graph_panel_refresh(root);
}

void orvik_graph_panel_offer(GtkWidget *root, uint32_t index, uint32_t offered, const char *const *titles)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(root);
    if (!panel || index >= ORVIK_GRAPH_FIXED)
        return;
    orvik_graph_card &card = panel->fixed[index];
    offered &= (1u << card.kind_count) - 1;
    bool same = offered == card.offered;
    for (uint32_t s = 0; s < card.kind_count; ++s) {
        const char *title = titles && titles[s] ? titles[s] : _(orvik_graph_kinds[card.kinds[s]].title);
        same = same && strcmp(card.titles[s], title) == 0;
        g_strlcpy(card.titles[s], title, sizeof card.titles[s]);
    }
    if (same)
        return;

    // The reading shown stays where it is still offered.
    const orvik_graph_series *shown = orvik_graph_shown_series(graph_of(card.graph));
    uint32_t shown_series = 0;
    while (shown_series < card.kind_count &&
           orvik_graph_series_at(graph_of(card.graph), shown_series) != shown)
        ++shown_series;
    const char *items[ORVIK_GRAPH_CHOICES + 1] = {};
    guint count = 0, selected = 0;
    for (uint32_t s = 0; s < card.kind_count; ++s) {
        if (!(offered & (1u << s)))
            continue;
        if (s == shown_series)
            selected = count;
        card.choice_series[count] = s;
        items[count++] = card.titles[s];
    }
    card.offered = offered;
    g_signal_handlers_block_by_func(card.choice, reinterpret_cast<gpointer>(choice_changed), panel);
    gtk_string_list_splice(card.choice_names, 0, g_list_model_get_n_items(G_LIST_MODEL(card.choice_names)),
                           items);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(card.choice), selected);
    g_signal_handlers_unblock_by_func(card.choice, reinterpret_cast<gpointer>(choice_changed), panel);
    if (gtk_widget_get_visible(card.choice) != (count > 1))
        gtk_widget_set_visible(card.choice, count > 1);
    show_choice(card);
    orvik_graph_panel_set_card_shown(root, index, count > 0);
    orvik_graph_panel_refresh(root);
}
