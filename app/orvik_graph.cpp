// OrvikGraph: the history it owns and the cairo drawing of it.
#include "orvik_graph.h"

#include "orvik_config.h"

#include <glib/gi18n.h>

#include <cstdio>

struct _OrvikGraph {
    GtkDrawingArea parent_instance;
    orvik_graph_series *series;
    uint32_t series_count;
    uint32_t shown;
    uint32_t seconds;
};

G_DEFINE_FINAL_TYPE(OrvikGraph, orvik_graph, GTK_TYPE_DRAWING_AREA)

namespace {

constexpr double PLOT_LEFT = 58;
constexpr double PLOT_TOP = 14;
constexpr double PLOT_RIGHT_MARGIN = 12;
constexpr double PLOT_BOTTOM_MARGIN = 28;
// Points further apart than this belong to separate line segments: the
// page was hidden in between, or readings were missing.
constexpr int64_t LINE_GAP_US = 1250000;

GdkRGBA foreground(GtkWidget *widget)
{
    GdkRGBA colour = {0, 0, 0, 1};
#if GTK_CHECK_VERSION(4, 10, 0)
    gtk_widget_get_color(widget, &colour);
#else
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
#endif
    return colour;
}

void draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer)
{
    orvik_graph_draw(ORVIK_GRAPH(area), cr, width, height);
}

}  // namespace

static void orvik_graph_finalize(GObject *object)
{
    OrvikGraph *graph = ORVIK_GRAPH(object);
    g_free(graph->series);
    G_OBJECT_CLASS(orvik_graph_parent_class)->finalize(object);
}

static void orvik_graph_class_init(OrvikGraphClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = orvik_graph_finalize;
}

static void orvik_graph_init(OrvikGraph *graph)
{
    graph->seconds = 60;
    // Narrow enough for one card per row in a 500 px window.
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(graph), 160);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(graph), 150);
    gtk_widget_set_hexpand(GTK_WIDGET(graph), TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(graph), draw, nullptr, nullptr);
}

GtkWidget *orvik_graph_new(uint32_t series_count)
{
    OrvikGraph *graph = ORVIK_GRAPH(g_object_new(ORVIK_TYPE_GRAPH, nullptr));
    graph->series_count = series_count > 0 ? series_count : 1;
    // The whole history at once: adding a point later allocates nothing.
    graph->series = g_new0(orvik_graph_series, graph->series_count);
    graph->shown = 0;
    return GTK_WIDGET(graph);
}

uint32_t orvik_graph_series_count(OrvikGraph *graph)
{
    return graph->series_count;
}

orvik_graph_series *orvik_graph_series_at(OrvikGraph *graph, uint32_t index)
{
    return index < graph->series_count ? &graph->series[index] : nullptr;
}

void orvik_graph_set_shown(OrvikGraph *graph, uint32_t index)
{
    graph->shown = index < graph->series_count ? index : ORVIK_GRAPH_NONE;
}

const orvik_graph_series *orvik_graph_shown_series(OrvikGraph *graph)
{
    return orvik_graph_series_at(graph, graph->shown);
}

void orvik_graph_set_seconds(OrvikGraph *graph, uint32_t seconds)
{
    graph->seconds = seconds;
}

uint32_t orvik_graph_seconds(OrvikGraph *graph)
{
    return graph->seconds;
}

void orvik_graph_clear(OrvikGraph *graph)
{
    for (uint32_t i = 0; i < graph->series_count; ++i) {
        graph->series[i].head = 0;
        graph->series[i].count = 0;
    }
}

void orvik_graph_draw(OrvikGraph *graph, cairo_t *cr, int width, int height)
{
    const GdkRGBA colour = foreground(GTK_WIDGET(graph));
    orvik_graph_paint(cr, width, height, orvik_graph_shown_series(graph), graph->seconds, g_get_monotonic_time(),
                      &colour);
}

void orvik_graph_paint(cairo_t *cr, int width, int height, const orvik_graph_series *series, uint32_t seconds,
                       int64_t now, const GdkRGBA *foreground_colour)
{
    if (width < 100 || height < 60)
        return;

    const double plot_width = width - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    const double plot_height = height - PLOT_TOP - PLOT_BOTTOM_MARGIN;
    const int64_t range = static_cast<int64_t>(seconds) * G_USEC_PER_SEC;
    const int64_t start = now - range;
    // Without a series (no engine chosen) the grid of a percentage.
    const orvik_graph_axis axis = series ? orvik_graph_axis_of(series, start) : orvik_graph_axis{0, 100, 0};

    const GdkRGBA &c = *foreground_colour;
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
        orvik_graph_axis_label(&axis, i, text, sizeof text);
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
    snprintf(text, sizeof text, "-%u s", seconds);
    cairo_move_to(cr, PLOT_LEFT, height - 4);
    cairo_show_text(cr, text);
    cairo_move_to(cr, PLOT_LEFT + plot_width - 25, height - 4);
    cairo_show_text(cr, "0 s");

    if (!axis.found) {
        // Not one valid point in the range: said in the middle of the plot.
        const char *no_data = _("No data");
        cairo_set_font_size(cr, 13);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, no_data, &extents);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.7);
        cairo_move_to(cr, PLOT_LEFT + (plot_width - extents.width) / 2 - extents.x_bearing,
                      PLOT_TOP + (plot_height - extents.height) / 2 - extents.y_bearing);
        cairo_show_text(cr, no_data);
        return;
    }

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
        const orvik_graph_point &p = orvik_graph_point_at(series, j);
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
