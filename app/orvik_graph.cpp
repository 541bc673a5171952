// Live graphs of the monitoring page: seven fixed graphs and one engine
// graph over a static ring of history points per series, fed by the
// sampling step and drawn with cairo.
#include "orvik_app.h"
#include "orvik_graph_private.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

orvik_graph_series graphs[ORVIK_GRAPH_SERIES];
uint32_t graph_seconds = 60;
uint32_t graph_gpu = ORVIK_NO_GPU;
int64_t graph_last_time;
uint32_t graph_engine_count;
GtkWidget *graph_grid;
GtkStringList *graph_engine_names;
GtkWidget *graph_engine_selector;
GtkWidget *graph_engine_current;
GtkWidget *graph_engine_area;
GtkWidget *graph_engine_summary;

namespace {

struct fixed_graph {
    const char *title;
    orvik_reading orvik_sample::*field;
    const char *unit;
    double fixed_max;
    double min_top;
    double step;
    double red, green, blue;
};

const fixed_graph fixed_graphs[ORVIK_GRAPH_FIXED] = {
    {"GPU-Temperatur (°C)", &orvik_sample::gpu_temperature, "°C", 0, 80, 10, 0.90, 0.42, 0.10},
    {"VRAM-Temperatur (°C)", &orvik_sample::vram_temperature, "°C", 0, 80, 10, 0.86, 0.16, 0.16},
    {"Leistungsaufnahme (W)", &orvik_sample::power, "W", 0, 40, 5, 0.72, 0.49, 0.02},
    {"GPU-Takt (MHz)", &orvik_sample::actual_frequency, "MHz", 0, 2000, 250, 0.14, 0.39, 0.92},
    {"VRAM-Auslastung (%)", &orvik_sample::vram_percent, "%", 100, 100, 25, 0.09, 0.64, 0.29},
    {"Lüfter 1 (RPM)", &orvik_sample::fan1, "RPM", 0, 2000, 250, 0.03, 0.57, 0.70},
    {"Lüfter 2 (RPM)", &orvik_sample::fan2, "RPM", 0, 2000, 250, 0.05, 0.48, 0.65},
};

constexpr double PLOT_LEFT = 58;
constexpr double PLOT_TOP = 14;
constexpr double PLOT_RIGHT_MARGIN = 12;
constexpr double PLOT_BOTTOM_MARGIN = 28;
// Points further apart than this belong to separate line segments: the
// page was hidden in between, or readings were missing.
constexpr int64_t LINE_GAP_US = 1250000;
constexpr int64_t CURRENT_MAX_AGE_US = 1500000;
constexpr int64_t MIN_POINT_DISTANCE_US = 400000;
constexpr const char *NO_VALUE = "—";
constexpr const char *NO_ENGINE = "Keine Engine verfügbar";

// Widget references are borrowed from the window and cleared when a widget
// is finalized, so a tick after the window is gone finds no graphs.
template <typename T>
void keep(T **slot, T *object)
{
    if (*slot)
        g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer *>(slot));
    *slot = object;
    if (object)
        g_object_add_weak_pointer(G_OBJECT(object), reinterpret_cast<gpointer *>(slot));
}

// An unsigned decimal number of at most 32 bits at `text`: returns the
// digits used, 0 when `text` does not begin with a digit or the number does
// not fit.
size_t read_number(const char *text, unsigned *number)
{
    uint64_t value = 0;
    size_t used = 0;
    while (g_ascii_isdigit(text[used])) {
        value = value * 10 + static_cast<unsigned>(text[used] - '0');
        if (value > UINT32_MAX)
            return 0;
        ++used;
    }
    if (used > 0)
        *number = static_cast<unsigned>(value);
    return used;
}

const orvik_graph_point &point(const orvik_graph_series *series, uint32_t j)
{
    return series->points[(graph_oldest(series) + j) % ORVIK_GRAPH_POINTS];
}

int colour_byte(double component)
{
    return static_cast<int>(component * 255 + 0.5);
}

GdkRGBA foreground(GtkDrawingArea *area)
{
    GdkRGBA colour = {0, 0, 0, 1};
    if (!area)
        return colour;
#if GTK_CHECK_VERSION(4, 10, 0)
    gtk_widget_get_color(GTK_WIDGET(area), &colour);
#else
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &colour);
#endif
    return colour;
}

GtkWidget *fixed_label(const char *text)
{
    GtkWidget *label = make_label(text);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    return label;
}

GtkWidget *current_label()
{
    GtkWidget *label = fixed_label(NO_VALUE);
    gtk_widget_set_focusable(label, FALSE);
    return label;
}

GtkWidget *graph_area(orvik_graph_series *series)
{
    GtkWidget *area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), 280);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), 150);
    gtk_widget_set_hexpand(area, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), graph_draw, series, nullptr);
    return area;
}

void set_text(GtkWidget *label, const char *text)
{
    if (label)
        gtk_label_set_text(GTK_LABEL(label), text);
}

}  // namespace

void graph_setup(void)
{
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        orvik_graph_series &series = graphs[i];
        const fixed_graph &fixed = fixed_graphs[i];
        series.name[0] = '\0';
        series.unit = fixed.unit;
        series.fixed_max = fixed.fixed_max;
        series.min_top = fixed.min_top;
        series.step = fixed.step;
        series.red = fixed.red;
        series.green = fixed.green;
        series.blue = fixed.blue;
    }
}

void graph_push(orvik_graph_series *series, orvik_reading reading, int64_t time_us)
{
    orvik_graph_point &p = series->points[series->head];
    p.value = reading.value;
    p.time_us = time_us;
    p.valid = reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value) &&
              (series->fixed_max <= 0 || (reading.value >= 0 && reading.value <= series->fixed_max));
    series->head = (series->head + 1) % ORVIK_GRAPH_POINTS;
    if (series->count < ORVIK_GRAPH_POINTS)
        ++series->count;
}

uint32_t graph_oldest(const orvik_graph_series *series)
{
    return (series->head + ORVIK_GRAPH_POINTS - series->count) % ORVIK_GRAPH_POINTS;
}

orvik_graph_axis graph_axis(const orvik_graph_series *series, int64_t start)
{
    double minimum = 0;
    double maximum = 0;
    bool found = false;
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = point(series, j);
        if (!p.valid || p.time_us < start)
            continue;
        minimum = found ? std::min(minimum, p.value) : p.value;
        maximum = found ? std::max(maximum, p.value) : p.value;
        found = true;
    }

    orvik_graph_axis axis = {std::min(minimum, 0.0), 0, found ? 1 : 0};
    if (series->fixed_max > 0) {
        axis.top = series->fixed_max;
        return axis;
    }
    const double wanted = std::max(series->min_top, 1.15 * maximum);
    double step = series->step < 1 ? 1 : series->step;
    while (wanted / step > 12)
        step *= 2;
    axis.top = 4 * step * std::ceil(wanted / (4 * step));
    if (axis.bottom >= axis.top)
        axis.top = axis.bottom + 1;
    return axis;
}

void graph_axis_label(const orvik_graph_axis *axis, int line, char *text, size_t size)
{
    snprintf(text, size, "%.0f", axis->top - line * (axis->top - axis->bottom) * 0.25);
}

void graph_engine_label(const char *name, char *label, size_t size)
{
    static const struct {
        const char *prefix;
        const char *title;
    } classes[] = {
        {"rcs", "Render Engine"},      {"bcs", "Copy Engine"},     {"vcs", "Video Engine"},
        {"vecs", "Video Enhancement"}, {"ccs", "Compute Engine"},
    };

    unsigned gt = 0;
    bool has_gt = false;
    const char *rest = name;
    if (strncmp(name, "gt", 2) == 0) {
        size_t used = read_number(name + 2, &gt);
        if (used > 0 && name[2 + used] == '-') {
            has_gt = true;
            rest = name + 2 + used + 1;
        }
    }

    for (const auto &engine_class : classes) {
        size_t length = strlen(engine_class.prefix);
        if (strncmp(rest, engine_class.prefix, length) != 0)
            continue;
        unsigned instance = 0;
        size_t used = read_number(rest + length, &instance);
        if (used == 0 || strcmp(rest + length + used, "-busy") != 0)
            continue;
        if (has_gt)
            snprintf(label, size, "GT%u - %s %u (%s)", gt, engine_class.title, instance, name);
        else
            snprintf(label, size, "%s %u (%s)", engine_class.title, instance, name);
        return;
    }
    snprintf(label, size, "%s", name);
}

void graph_current_text(const orvik_graph_series *series, int64_t now, char *text, size_t size)
{
    if (!series || series->count == 0) {
        snprintf(text, size, "%s", NO_VALUE);
        return;
    }
    const orvik_graph_point &newest = series->points[(series->head + ORVIK_GRAPH_POINTS - 1) % ORVIK_GRAPH_POINTS];
    if (!newest.valid || now - newest.time_us > CURRENT_MAX_AGE_US) {
        snprintf(text, size, "%s", NO_VALUE);
        return;
    }
    const char *unit = series->unit ? series->unit : "";
    int decimals = strcmp(unit, "RPM") == 0 || strcmp(unit, "MHz") == 0 || strcmp(unit, "°C") == 0 ? 0 : 1;
    // Room for any finite double written without decimals.
    char value[384];
    snprintf(value, sizeof value, "%.*f %s", decimals, newest.value, unit);
    g_autofree char *escaped = g_markup_escape_text(value, -1);
    snprintf(text, size, "<span size=\"x-large\" weight=\"bold\" foreground=\"#%02x%02x%02x\">%s</span>",
             colour_byte(series->red), colour_byte(series->green), colour_byte(series->blue), escaped);
}

void graph_summary_text(const orvik_graph_series *series, int64_t now, char *text, size_t size)
{
    const int64_t start = now - static_cast<int64_t>(graph_seconds) * G_USEC_PER_SEC;
    uint32_t n = 0;
    double minimum = 0;
    double maximum = 0;
    double sum = 0;
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = point(series, j);
        if (!p.valid || p.time_us < start)
            continue;
        minimum = n > 0 ? std::min(minimum, p.value) : p.value;
        maximum = n > 0 ? std::max(maximum, p.value) : p.value;
        sum += p.value;
        ++n;
    }
    if (n > 0)
        snprintf(text, size, "Min: %.1f | Max: %.1f | Mittel: %.1f %s", minimum, maximum, sum / n,
                 series->unit ? series->unit : "");
    else
        snprintf(text, size, "Keine gültigen Messwerte");
}

void graph_current_update(const orvik_graph_series *series, GtkWidget *label)
{
    if (!label)
        return;
    char text[512];
    graph_current_text(series, g_get_monotonic_time(), text, sizeof text);
    gtk_label_set_markup(GTK_LABEL(label), text);
}

void graph_summary(const orvik_graph_series *series, GtkWidget *label)
{
    if (!label)
        return;
    char text[256];
    graph_summary_text(series, g_get_monotonic_time(), text, sizeof text);
    gtk_label_set_text(GTK_LABEL(label), text);
}

void graph_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer user_data)
{
    const orvik_graph_series *series = static_cast<const orvik_graph_series *>(user_data);
    if (!series) {
        guint selected = graph_engine_selector ? gtk_drop_down_get_selected(GTK_DROP_DOWN(graph_engine_selector))
                                               : GTK_INVALID_LIST_POSITION;
        if (selected >= graph_engine_count)
            return;
        series = &graphs[ORVIK_GRAPH_FIXED + selected];
    }
    if (width < 100 || height < 60)
        return;

    const double plot_width = width - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    const double plot_height = height - PLOT_TOP - PLOT_BOTTOM_MARGIN;
    const int64_t now = g_get_monotonic_time();
    const int64_t range = static_cast<int64_t>(graph_seconds) * G_USEC_PER_SEC;
    const int64_t start = now - range;
    const orvik_graph_axis axis = graph_axis(series, start);

    const GdkRGBA c = foreground(area);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.045);
    cairo_rectangle(cr, PLOT_LEFT, PLOT_TOP, plot_width, plot_height);
    cairo_fill(cr);
    cairo_set_font_size(cr, 11);
    cairo_set_line_width(cr, 1);

    char text[64];
    for (int i = 0; i <= 4; ++i) {
        const double y = PLOT_TOP + plot_height * i * 0.25;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.25);
        cairo_move_to(cr, PLOT_LEFT, y);
        cairo_line_to(cr, PLOT_LEFT + plot_width, y);
        cairo_stroke(cr);
        graph_axis_label(&axis, i, text, sizeof text);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.9);
        cairo_move_to(cr, 3, y + 4);
        cairo_show_text(cr, text);
    }
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.16);
    for (int i = 0; i <= 4; ++i) {
        const double x = PLOT_LEFT + plot_width * i * 0.25;
        cairo_move_to(cr, x, PLOT_TOP);
        cairo_line_to(cr, x, PLOT_TOP + plot_height);
        cairo_stroke(cr);
    }
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.9);
    snprintf(text, sizeof text, "-%u s", graph_seconds);
    cairo_move_to(cr, PLOT_LEFT, height - 4);
    cairo_show_text(cr, text);
    cairo_move_to(cr, PLOT_LEFT + plot_width - 25, height - 4);
    cairo_show_text(cr, "0 s");

    if (!axis.found)
        return;

    cairo_save(cr);
    cairo_rectangle(cr, PLOT_LEFT, PLOT_TOP, plot_width, plot_height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, series->red, series->green, series->blue);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    bool previous_drawn = false;
    int64_t previous_time = 0;
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = point(series, j);
        if (!p.valid || p.time_us < start || p.time_us > now) {
            previous_drawn = false;
            continue;
        }
        const double x = PLOT_LEFT + static_cast<double>(p.time_us - start) * plot_width / static_cast<double>(range);
        const double y = PLOT_TOP + (axis.top - p.value) * plot_height / (axis.top - axis.bottom);
        if (previous_drawn && p.time_us - previous_time <= LINE_GAP_US) {
            cairo_line_to(cr, x, y);
        } else {
            // A point without a neighbour shows as a round dot.
            cairo_move_to(cr, x, y);
            cairo_line_to(cr, x + 0.1, y);
        }
        previous_drawn = true;
        previous_time = p.time_us;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void graph_refresh(void)
{
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        orvik_graph_series &series = graphs[i];
        if (!series.area || !series.card || !gtk_widget_get_visible(series.card))
            continue;
        graph_current_update(&series, series.current_label);
        graph_summary(&series, series.summary_label);
        gtk_widget_queue_draw(series.area);
    }
    if (!graph_engine_area)
        return;
    guint selected = graph_engine_selector ? gtk_drop_down_get_selected(GTK_DROP_DOWN(graph_engine_selector))
                                           : GTK_INVALID_LIST_POSITION;
    if (selected < graph_engine_count) {
        graph_current_update(&graphs[ORVIK_GRAPH_FIXED + selected], graph_engine_current);
        graph_summary(&graphs[ORVIK_GRAPH_FIXED + selected], graph_engine_summary);
    } else {
        set_text(graph_engine_current, NO_VALUE);
        set_text(graph_engine_summary, NO_ENGINE);
    }
    gtk_widget_queue_draw(graph_engine_area);
}

void graph_relayout(void)
{
    if (!graph_grid)
        return;
    GtkWidget *order[ORVIK_GRAPH_FIXED];
    uint32_t n = 0;
    for (int visible = 1; visible >= 0; --visible) {
        for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
            GtkWidget *card = graphs[i].card;
            if (card && gtk_widget_get_visible(card) == visible)
                order[n++] = card;
        }
    }

    bool in_place = true;
    for (uint32_t j = 0; j < n && in_place; ++j) {
        int column = 0, row = 0, columns = 0, rows = 0;
        gtk_grid_query_child(GTK_GRID(graph_grid), order[j], &column, &row, &columns, &rows);
        in_place = column == static_cast<int>(j % 2) && row == static_cast<int>(j / 2) && columns == 1 && rows == 1;
    }
    if (in_place)
        return;

    for (uint32_t j = 0; j < n; ++j) {
        g_object_ref(order[j]);
        gtk_grid_remove(GTK_GRID(graph_grid), order[j]);
    }
    for (uint32_t j = 0; j < n; ++j) {
        gtk_grid_attach(GTK_GRID(graph_grid), order[j], static_cast<int>(j % 2), static_cast<int>(j / 2), 1, 1);
        g_object_unref(order[j]);
    }
}

void graph_reset(uint32_t position)
{
    for (orvik_graph_series &series : graphs) {
        series.head = 0;
        series.count = 0;
    }
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        if (graphs[i].card)
            gtk_widget_set_visible(graphs[i].card, TRUE);
    }
    graph_relayout();
    graph_engine_count = 0;
    graph_last_time = 0;
    // Emptying the list leaves the engine selector without a selection.
    if (graph_engine_names)
        gtk_string_list_splice(graph_engine_names, 0, g_list_model_get_n_items(G_LIST_MODEL(graph_engine_names)),
                               nullptr);
    graph_gpu = position;
}

void graph_add_sample(uint32_t position, const orvik_sample *sample)
{
    if (!graphs[0].area || !sample)
        return;
    if (position != graph_gpu)
        graph_reset(position);

    // At most one point per 400 ms: refreshes that handlers trigger between
    // two ticks add nothing.
    const int64_t now = g_get_monotonic_time();
    if (graph_last_time != 0 && now - graph_last_time < MIN_POINT_DISTANCE_US)
        return;
    graph_last_time = now;

    bool relayout = false;
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        const orvik_reading &reading = sample->*fixed_graphs[i].field;
        graph_push(&graphs[i], reading, now);
        GtkWidget *card = graphs[i].card;
        if (!card)
            continue;
        const gboolean shown = reading.state != ORVIK_STATE_UNSUPPORTED;
        if (gtk_widget_get_visible(card) != shown) {
            gtk_widget_set_visible(card, shown);
            relayout = true;
        }
    }
    if (relayout)
        graph_relayout();

    orvik_reading busy[ORVIK_MAX_ENGINES] = {};
    const size_t engines = std::min<size_t>(sample->engine_count, ORVIK_MAX_ENGINES);
    for (size_t e = 0; e < engines; ++e) {
        const orvik_engine &engine = sample->engines[e];
        char name[sizeof engine.name];
        memcpy(name, engine.name, sizeof name - 1);
        name[sizeof name - 1] = '\0';

        uint32_t k = 0;
        while (k < graph_engine_count && strcmp(graphs[ORVIK_GRAPH_FIXED + k].name, name) != 0)
            ++k;
        if (k == graph_engine_count) {
            if (graph_engine_count == ORVIK_MAX_ENGINES)
                continue;
            orvik_graph_series &series = graphs[ORVIK_GRAPH_FIXED + k];
            series.head = 0;
            series.count = 0;
            g_strlcpy(series.name, name, sizeof series.name);
            series.unit = "%";
            series.fixed_max = 100;
            series.min_top = 0;
            series.step = 0;
            series.red = 0.58;
            series.green = 0.20;
            series.blue = 0.82;
            ++graph_engine_count;
            char label[ORVIK_GRAPH_LABEL_SIZE];
            graph_engine_label(series.name, label, sizeof label);
            if (graph_engine_names)
                gtk_string_list_append(graph_engine_names, label);
            if (graph_engine_count == 1 && graph_engine_selector)
                gtk_drop_down_set_selected(GTK_DROP_DOWN(graph_engine_selector), 0);
        }
        busy[k] = engine.busy;
    }
    for (uint32_t k = 0; k < graph_engine_count; ++k)
        graph_push(&graphs[ORVIK_GRAPH_FIXED + k], busy[k], now);

    graph_refresh();
}

void graph_range_changed(GtkDropDown *selector, GParamSpec *, gpointer)
{
    static const uint32_t seconds[] = {30, 60, 120, 300};
    guint selected = gtk_drop_down_get_selected(selector);
    if (selected < G_N_ELEMENTS(seconds))
        graph_seconds = seconds[selected];
    graph_refresh();
}

void graph_engine_changed(GtkDropDown *, GParamSpec *, gpointer)
{
    graph_refresh();
}

void graph_build(GtkWidget *page)
{
    graph_setup();

    GtkWidget *card = make_card("Echtzeitdiagramme");
    GtkWidget *range_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_append(GTK_BOX(range_row), make_label("Zeitbereich"));
    static const char *const ranges[] = {"30 Sekunden", "60 Sekunden", "120 Sekunden", "300 Sekunden", nullptr};
    GtkWidget *range = gtk_drop_down_new_from_strings(ranges);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(range), 1);
    gtk_box_append(GTK_BOX(range_row), range);
    gtk_box_append(GTK_BOX(card), range_row);

    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 12);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    keep(&graph_grid, grid);
    gtk_box_append(GTK_BOX(card), grid);

    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        orvik_graph_series &series = graphs[i];
        GtkWidget *graph_card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_hexpand(graph_card, TRUE);
        gtk_widget_add_css_class(graph_card, "orvik-card");
        GtkWidget *title = fixed_label(fixed_graphs[i].title);
        gtk_widget_add_css_class(title, "card-title");
        gtk_box_append(GTK_BOX(graph_card), title);
        keep(&series.card, graph_card);
        keep(&series.current_label, current_label());
        gtk_box_append(GTK_BOX(graph_card), series.current_label);
        keep(&series.area, graph_area(&series));
        gtk_box_append(GTK_BOX(graph_card), series.area);
        keep(&series.summary_label, fixed_label("Keine Messwerte"));
        gtk_box_append(GTK_BOX(graph_card), series.summary_label);
        gtk_grid_attach(GTK_GRID(grid), graph_card, static_cast<int>(i % 2), static_cast<int>(i / 2), 1, 1);
    }

    GtkWidget *engine_card = make_card("Hardware-Engine-Verlauf");
    GtkStringList *names = gtk_string_list_new(nullptr);
    keep(&graph_engine_names, names);
    // The drop-down takes over the list.
    keep(&graph_engine_selector, gtk_drop_down_new(G_LIST_MODEL(names), nullptr));
    gtk_box_append(GTK_BOX(engine_card), graph_engine_selector);
    keep(&graph_engine_current, current_label());
    gtk_box_append(GTK_BOX(engine_card), graph_engine_current);
    keep(&graph_engine_area, graph_area(nullptr));
    gtk_box_append(GTK_BOX(engine_card), graph_engine_area);
    keep(&graph_engine_summary, fixed_label(NO_ENGINE));
    gtk_box_append(GTK_BOX(engine_card), graph_engine_summary);
    gtk_box_append(GTK_BOX(card), engine_card);

    g_signal_connect(range, "notify::selected", G_CALLBACK(graph_range_changed), nullptr);
    g_signal_connect(graph_engine_selector, "notify::selected", G_CALLBACK(graph_engine_changed), nullptr);

    // A page built again (a new window in the same process) starts with an
    // empty history and the range it shows.
    graph_seconds = 60;
    graph_reset(ORVIK_NO_GPU);

    gtk_box_append(GTK_BOX(page), card);
}
