// OrvikGraph: the history it owns and the cairo drawing of it.
#include "orvik_graph.h"

#include "orvik_config.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

struct _OrvikGraph {
    GtkDrawingArea parent_instance;
    orvik_graph_series *series;
    uint32_t series_count;
    uint32_t shown;
    // Several series drawn at once (orvik_graph_set_drawn), or mask 0.
    uint32_t drawn_first;
    uint32_t drawn_mask;
    uint32_t seconds;
    // A change that waits until the graph is on screen again.
    int32_t dirty;
    // The scroll positions watched for that.
    GtkAdjustment *watched[2];
    // Background, grid and axis texts as one render node, drawn once per
    // size, range, axis and colour and handed to GTK again on every frame
    // (a renderer keeps what it made of it), and what it was drawn for.
    GskRenderNode *background;
    int background_width;
    int background_height;
    uint32_t background_seconds;
    const char *background_unit;
    orvik_graph_axis background_axis;
    GdkRGBA background_colour;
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

bool drawable(int width, int height)
{
    return width >= 100 && height >= 60;
}

void paint_static(cairo_t *cr, int width, int height, const orvik_graph_axis &axis, uint32_t seconds,
                  const char *unit, const GdkRGBA &c)
{
    const double plot_width = width - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    const double plot_height = height - PLOT_TOP - PLOT_BOTTOM_MARGIN;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.045);
    cairo_rectangle(cr, PLOT_LEFT, PLOT_TOP, plot_width, plot_height);
    cairo_fill(cr);
    cairo_set_font_size(cr, 11);
    cairo_set_line_width(cr, 1);

    char text[64];
    const int intervals = orvik_graph_axis_intervals(&axis);
    for (int i = 0; i <= intervals; ++i) {
        const double y = PLOT_TOP + plot_height * i / intervals;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.25);
        cairo_move_to(cr, PLOT_LEFT, y);
        cairo_line_to(cr, PLOT_LEFT + plot_width, y);
        cairo_stroke(cr);
        char number[48];
        orvik_graph_axis_label(&axis, i, number, sizeof number);
        // Every value with its unit, as "100 %" or "1200 MHz".
        snprintf(text, sizeof text, "%s %s", number, unit);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.9);
        cairo_move_to(cr, 3, y + 4);
        cairo_show_text(cr, text);
    }
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.16);
    const int ticks = orvik_graph_time_ticks(seconds);
    for (int i = 0; i <= ticks; ++i) {
        const double x = PLOT_LEFT + plot_width * i / ticks;
        cairo_move_to(cr, x, PLOT_TOP);
        cairo_line_to(cr, x, PLOT_TOP + plot_height);
        cairo_stroke(cr);
    }
    // A time below every tick where they have room, else every other one;
    // the first and the last always, inside the plot's width.
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 0.9);
    const int every = plot_width / ticks >= 44 ? 1 : plot_width / ticks >= 22 ? 2 : ticks;
    for (int i = 0; i <= ticks; i += every) {
        orvik_graph_time_label(seconds, i, text, sizeof text);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text, &extents);
        const double x = PLOT_LEFT + plot_width * i / ticks;
        const double left = i == 0 ? x : i == ticks ? x - extents.x_advance : x - extents.x_advance / 2;
        cairo_move_to(cr, left, height - 4);
        cairo_show_text(cr, text);
    }
}

const char *unit_of(const orvik_graph_series *series)
{
    return orvik_quantity_unit(series ? series->quantity : orvik_quantity::percent);
}

// The points of one pixel column after the first point of a line segment:
// only the lowest and the highest are drawn, in the order they came.
struct column {
    long index;
    int count;
    double x_low, y_low, x_high, y_high;
    uint32_t at_low, at_high;
    // Segments in the path since the last stroke.
    int pending;
};

// cairo strokes a long self-crossing line much faster in short pieces; the
// round caps join the pieces as the round joins would.
constexpr int PIECE = 24;

void line_to(cairo_t *cr, column &col, double x, double y)
{
    cairo_line_to(cr, x, y);
    if (++col.pending >= PIECE) {
        cairo_stroke(cr);
        cairo_move_to(cr, x, y);
        col.pending = 0;
    }
}

void flush(cairo_t *cr, column &col)
{
    if (col.count == 1) {
        line_to(cr, col, col.x_low, col.y_low);
    } else if (col.count > 1) {
        if (col.at_low < col.at_high) {
            line_to(cr, col, col.x_low, col.y_low);
            line_to(cr, col, col.x_high, col.y_high);
        } else {
            line_to(cr, col, col.x_high, col.y_high);
            line_to(cr, col, col.x_low, col.y_low);
        }
    }
    col.count = 0;
}

void paint_line(cairo_t *cr, int width, int height, const orvik_graph_series *series, const orvik_graph_axis &axis,
                uint32_t seconds, int64_t now, const orvik_rgb &colour)
{
    if (!axis.found)
        return;
    const double plot_width = width - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    const double plot_height = height - PLOT_TOP - PLOT_BOTTOM_MARGIN;
    const int64_t range = static_cast<int64_t>(seconds) * G_USEC_PER_SEC;
    const int64_t start = now - range;

    cairo_save(cr);
    cairo_rectangle(cr, PLOT_LEFT, PLOT_TOP, plot_width, plot_height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    bool previous_drawn = false;
    int64_t previous_time = 0;
    column col = {};
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = orvik_graph_point_at(series, j);
        if (!p.valid || p.time_us < start || p.time_us > now) {
            previous_drawn = false;
            continue;
        }
        const double x = PLOT_LEFT + static_cast<double>(p.time_us - start) * plot_width / static_cast<double>(range);
        const double y = PLOT_TOP + (axis.top - p.value) * plot_height / (axis.top - axis.bottom);
        const long index = std::lround(std::floor(x));
        if (!previous_drawn || p.time_us - previous_time > LINE_GAP_US) {
            flush(cr, col);
            // A point without a neighbour shows as a round dot.
            cairo_move_to(cr, x, y);
            line_to(cr, col, x + 0.1, y);
            col.index = index;
        } else {
            if (index != col.index) {
                flush(cr, col);
                col.index = index;
            }
            if (col.count == 0 || y < col.y_low) {
                col.x_low = x;
                col.y_low = y;
                col.at_low = j;
            }
            if (col.count == 0 || y > col.y_high) {
                col.x_high = x;
                col.y_high = y;
                col.at_high = j;
            }
            ++col.count;
        }
        previous_drawn = true;
        previous_time = p.time_us;
    }
    flush(cr, col);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// True when `start`..`start + size` overlaps the part of the content that
// `adjustment` scrolls into view.
bool in_view(GtkAdjustment *adjustment, double start, double size)
{
    const double value = gtk_adjustment_get_value(adjustment), page = gtk_adjustment_get_page_size(adjustment);
    return page <= 0 || (start + size > value && start < value + page);
}

// True when some of the graph lies inside the visible part of the
// scrolled window that holds it (or there is none). Measured against the
// scroll positions, which are ahead of the next layout while scrolling.
bool on_screen(OrvikGraph *graph)
{
    GtkWidget *widget = GTK_WIDGET(graph);
    if (!gtk_widget_get_mapped(widget))
        return false;
    GtkWidget *view = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    if (!view)
        return true;
    GtkWidget *content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(view));
    if (content && GTK_IS_VIEWPORT(content) && gtk_viewport_get_child(GTK_VIEWPORT(content)))
        content = gtk_viewport_get_child(GTK_VIEWPORT(content));
    graphene_rect_t bounds;
    if (!content || !gtk_widget_compute_bounds(widget, content, &bounds))
        return false;
    return in_view(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view)), bounds.origin.y,
                   bounds.size.height) &&
           in_view(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(view)), bounds.origin.x,
                   bounds.size.width);
}

void scrolled(GtkAdjustment *, gpointer data)
{
    OrvikGraph *graph = ORVIK_GRAPH(data);
    if (graph->dirty && on_screen(graph)) {
        graph->dirty = 0;
        gtk_widget_queue_draw(GTK_WIDGET(graph));
    }
}

// A change made while hidden is drawn once shown; inside a scrolled
// window, one made while scrolled away once the graph scrolls into view.
void mapped(GtkWidget *widget, gpointer)
{
    OrvikGraph *graph = ORVIK_GRAPH(widget);
    // A change made while hidden shows now.
    if (graph->dirty) {
        graph->dirty = 0;
        gtk_widget_queue_draw(widget);
    }
    GtkWidget *view = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    if (!view)
        return;
    GtkAdjustment *adjustments[2] = {gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view)),
                                     gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(view))};
    for (int i = 0; i < 2; ++i) {
        if (adjustments[i] == graph->watched[i])
            continue;
        graph->watched[i] = adjustments[i];
        g_signal_connect_object(adjustments[i], "value-changed", G_CALLBACK(scrolled), graph, G_CONNECT_DEFAULT);
    }
}

bool same_colour(const GdkRGBA &a, const GdkRGBA &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

}  // namespace

static void orvik_graph_finalize(GObject *object)
{
    OrvikGraph *graph = ORVIK_GRAPH(object);
    g_free(graph->series);
    g_clear_pointer(&graph->background, gsk_render_node_unref);
    G_OBJECT_CLASS(orvik_graph_parent_class)->finalize(object);
}

namespace {

struct drawing {
    const orvik_graph_series *series;
    orvik_graph_axis axis;
    int64_t now;
    GdkRGBA foreground;
    orvik_rgb line;
};

drawing prepare(OrvikGraph *graph)
{
    drawing d = {};
    d.series = orvik_graph_shown_series(graph);
    d.now = g_get_monotonic_time();
    d.foreground = foreground(GTK_WIDGET(graph));
    const int64_t start = d.now - static_cast<int64_t>(graph->seconds) * G_USEC_PER_SEC;
    // Without a series (no engine chosen) the grid of a percentage.
    d.axis = d.series ? orvik_graph_axis_of(d.series, start) : orvik_graph_axis{0, 100, 0, 5};
    // Several series share the first one's scale (all percentages); a
    // point of any of them in the range is worth drawing.
    for (uint32_t c = 0; graph->drawn_mask && c < 32 && !d.axis.found; ++c) {
        const orvik_graph_series *other = orvik_graph_series_at(graph, graph->drawn_first + c);
        if ((graph->drawn_mask & (1u << c)) && other)
            d.axis.found = orvik_graph_axis_of(other, start).found;
    }
    if (d.series)
        d.line = orvik_graph_series_colour(GTK_WIDGET(graph), d.series);
    return d;
}

// Every line drawn: the shown series, or each of several in its colour.
void paint_lines(OrvikGraph *graph, cairo_t *cr, int width, int height, const drawing &d)
{
    if (!graph->drawn_mask) {
        if (d.series)
            paint_line(cr, width, height, d.series, d.axis, graph->seconds, d.now, d.line);
        return;
    }
    for (uint32_t c = 0; c < 32; ++c) {
        const orvik_graph_series *series = orvik_graph_series_at(graph, graph->drawn_first + c);
        if (!(graph->drawn_mask & (1u << c)) || !series)
            continue;
        paint_line(cr, width, height, series, d.axis, graph->seconds, d.now,
                   orvik_graph_series_colour(GTK_WIDGET(graph), series));
    }
}

}  // namespace

// The kept background node, then the line as a node of its own: a new
// point redraws the line only.
static void orvik_graph_snapshot(GtkWidget *widget, GtkSnapshot *snapshot)
{
    OrvikGraph *graph = ORVIK_GRAPH(widget);
    graph->dirty = 0;
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    if (!drawable(width, height))
        return;
    const drawing d = prepare(graph);
    if (!graph->background || graph->background_width != width || graph->background_height != height ||
        graph->background_seconds != graph->seconds || graph->background_axis.bottom != d.axis.bottom ||
        graph->background_axis.top != d.axis.top || graph->background_unit != unit_of(d.series) ||
        !same_colour(graph->background_colour, d.foreground)) {
        g_clear_pointer(&graph->background, gsk_render_node_unref);
        graphene_rect_t bounds;
        graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
        graph->background = gsk_cairo_node_new(&bounds);
        cairo_t *cr = gsk_cairo_node_get_draw_context(graph->background);
        paint_static(cr, width, height, d.axis, graph->seconds, unit_of(d.series), d.foreground);
        cairo_destroy(cr);
        graph->background_width = width;
        graph->background_height = height;
        graph->background_seconds = graph->seconds;
        graph->background_unit = unit_of(d.series);
        graph->background_axis = d.axis;
        graph->background_colour = d.foreground;
    }
    gtk_snapshot_append_node(snapshot, graph->background);
    if (!d.series || !d.axis.found)
        return;
    // The line's round caps reach a pixel beyond the plot; it is clipped to
    // the plot when drawn.
    graphene_rect_t plot;
    graphene_rect_init(&plot, static_cast<float>(PLOT_LEFT), static_cast<float>(PLOT_TOP),
                       static_cast<float>(width - PLOT_LEFT - PLOT_RIGHT_MARGIN),
                       static_cast<float>(height - PLOT_TOP - PLOT_BOTTOM_MARGIN));
    cairo_t *cr = gtk_snapshot_append_cairo(snapshot, &plot);
    paint_lines(graph, cr, width, height, d);
    cairo_destroy(cr);
}

// The time and value(s) under the pointer.
static gboolean orvik_graph_query_tooltip(GtkWidget *widget, int x, int, gboolean keyboard, GtkTooltip *tooltip)
{
    OrvikGraph *graph = ORVIK_GRAPH(widget);
    const double plot_width = gtk_widget_get_width(widget) - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    if (keyboard || plot_width <= 0 || x < PLOT_LEFT || x > PLOT_LEFT + plot_width)
        return FALSE;
    const orvik_graph_series *drawn[32];
    size_t count = 0;
    if (graph->drawn_mask) {
        for (uint32_t c = 0; c < 32; ++c)
            if ((graph->drawn_mask & (1u << c)) && orvik_graph_series_at(graph, graph->drawn_first + c))
                drawn[count++] = orvik_graph_series_at(graph, graph->drawn_first + c);
    } else if (orvik_graph_shown_series(graph)) {
        drawn[count++] = orvik_graph_shown_series(graph);
    }
    char text[512];
    orvik_graph_point_text(drawn, count, graph->seconds, g_get_monotonic_time(), (x - PLOT_LEFT) / plot_width,
                           text, sizeof text);
    if (!text[0])
        return FALSE;
    gtk_tooltip_set_text(tooltip, text);
    return TRUE;
}

static void orvik_graph_class_init(OrvikGraphClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = orvik_graph_finalize;
    GTK_WIDGET_CLASS(klass)->snapshot = orvik_graph_snapshot;
    GTK_WIDGET_CLASS(klass)->query_tooltip = orvik_graph_query_tooltip;
}

static void orvik_graph_init(OrvikGraph *graph)
{
    graph->seconds = 60;
    // Narrow enough for one card per row in a 500 px window.
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(graph), 160);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(graph), ORVIK_GRAPH_HEIGHT);
    gtk_widget_set_hexpand(GTK_WIDGET(graph), TRUE);
    gtk_widget_set_has_tooltip(GTK_WIDGET(graph), TRUE);
    g_signal_connect(graph, "map", G_CALLBACK(mapped), nullptr);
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

void orvik_graph_set_drawn(OrvikGraph *graph, uint32_t first, uint32_t mask)
{
    graph->drawn_first = first;
    graph->drawn_mask = mask;
    if (!mask)
        return;
    // The first series drawn sets the scale and stands for the graph.
    uint32_t c = 0;
    while (!(mask & (1u << c)))
        ++c;
    orvik_graph_set_shown(graph, first + c);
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

void orvik_graph_changed(OrvikGraph *graph)
{
    if (on_screen(graph)) {
        graph->dirty = 0;
        gtk_widget_queue_draw(GTK_WIDGET(graph));
    } else {
        graph->dirty = 1;
    }
}

bool orvik_graph_waiting(OrvikGraph *graph)
{
    return graph->dirty != 0;
}

orvik_rgb orvik_graph_series_colour(GtkWidget *widget, const orvik_graph_series *series)
{
    // A light text colour means a dark theme.
    const GdkRGBA text = foreground(widget);
    const bool dark = orvik_relative_luminance({text.red, text.green, text.blue}) > 0.5;
    return dark ? series->dark : series->light;
}

void orvik_graph_draw(OrvikGraph *graph, cairo_t *cr, int width, int height)
{
    graph->dirty = 0;
    if (!drawable(width, height))
        return;
    const drawing d = prepare(graph);
    paint_static(cr, width, height, d.axis, graph->seconds, unit_of(d.series), d.foreground);
    paint_lines(graph, cr, width, height, d);
}

void orvik_graph_paint(cairo_t *cr, int width, int height, const orvik_graph_series *series, uint32_t seconds,
                       int64_t now, const GdkRGBA *foreground_colour)
{
    if (!drawable(width, height))
        return;
    // Without a series (no engine chosen) the grid of a percentage.
    const orvik_graph_axis axis =
        series ? orvik_graph_axis_of(series, now - static_cast<int64_t>(seconds) * G_USEC_PER_SEC)
               : orvik_graph_axis{0, 100, 0, 5};
    paint_static(cr, width, height, axis, seconds, unit_of(series), *foreground_colour);
    if (series)
        paint_line(cr, width, height, series, axis, seconds, now, series->light);
}
