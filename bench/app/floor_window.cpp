// The floor of the monitoring page's cost: a GTK 4 window of the main
// window's size that shows as many live things as the page shows at that
// size — 25 value labels, 8 progress bars and 4 line plots of about the
// graphs' size — and changes every one of them every 500 ms, built the
// plainest way (a grid of labels, bars and drawing areas; each plot draws
// its 120 points with cairo). bench/monitor/measure.sh runs it beside
// orvik under the same X server and renderer.
//   floor_window SECONDS
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int LABELS = 25;
constexpr int BARS = 8;
constexpr int PLOTS = 4;
constexpr int POINTS = 120;

struct floor_state {
    GtkWidget *labels[LABELS];
    GtkWidget *bars[BARS];
    GtkWidget *plots[PLOTS];
    double history[PLOTS][POINTS];
    unsigned tick;
};

floor_state state;

void draw_plot(GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer data)
{
    const auto plot = GPOINTER_TO_INT(data);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.4, 0.7);
    cairo_set_line_width(cr, 2);
    for (int i = 0; i < POINTS; ++i) {
        const double x = width * static_cast<double>(i) / (POINTS - 1);
        const double y = height * (1.0 - state.history[plot][(state.tick + i) % POINTS]);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
}

gboolean tick(gpointer)
{
    ++state.tick;
    char text[64];
    for (int i = 0; i < LABELS; ++i) {
        snprintf(text, sizeof text, "%.1f W", 20.0 + 5.0 * std::sin(state.tick * 0.3 + i));
        gtk_label_set_text(GTK_LABEL(state.labels[i]), text);
    }
    for (int i = 0; i < BARS; ++i)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state.bars[i]), 0.5 + 0.4 * std::sin(state.tick * 0.2 + i));
    for (int p = 0; p < PLOTS; ++p) {
        state.history[p][(state.tick + POINTS - 1) % POINTS] = 0.5 + 0.4 * std::sin(state.tick * 0.1 + p);
        gtk_widget_queue_draw(state.plots[p]);
    }
    return G_SOURCE_CONTINUE;
}

void activate(GtkApplication *application, gpointer)
{
    GtkWidget *window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_margin_start(grid, 18);
    gtk_widget_set_margin_end(grid, 18);
    gtk_widget_set_margin_top(grid, 18);
    for (int p = 0; p < PLOTS; ++p) {
        state.plots[p] = gtk_drawing_area_new();
        gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(state.plots[p]), 430);
        gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(state.plots[p]), 130);
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(state.plots[p]), draw_plot, GINT_TO_POINTER(p), nullptr);
        gtk_grid_attach(GTK_GRID(grid), state.plots[p], (p % 2) * 2, (p / 2) * 20, 2, 1);
    }
    for (int i = 0; i < LABELS; ++i) {
        state.labels[i] = gtk_label_new("0.0 W");
        gtk_label_set_xalign(GTK_LABEL(state.labels[i]), 0.0f);
        gtk_grid_attach(GTK_GRID(grid), state.labels[i], i % 2, 1 + i / 2, 1, 1);
    }
    for (int i = 0; i < BARS; ++i) {
        state.bars[i] = gtk_progress_bar_new();
        gtk_widget_set_hexpand(state.bars[i], TRUE);
        gtk_grid_attach(GTK_GRID(grid), state.bars[i], 2, 1 + i, 2, 1);
    }
    gtk_window_set_child(GTK_WINDOW(window), grid);
    gtk_window_present(GTK_WINDOW(window));
    g_timeout_add(500, tick, nullptr);
}

gboolean quit(gpointer application)
{
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 10;
    GtkApplication *application = gtk_application_new("org.orvik.FloorWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    g_timeout_add_seconds(seconds, quit, application);
    char *args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, args);
    g_object_unref(application);
    return status;
}
