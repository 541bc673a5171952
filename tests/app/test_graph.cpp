// One live graph (orvik_graph): drawing into an image surface, the
// columns of a dense history, waiting while out of view.
#include "graph_test.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace graph_test;


// Pixels of a drawing, split into those inside the plot rectangle of a
// width × height area and those outside it.
struct Pixels {
    int line_inside = 0;       // close to the line colour
    int coloured_inside = 0;   // any clearly coloured pixel
    int coloured_outside = 0;  // any clearly coloured pixel
    int painted = 0;           // anything at all
    int text_inside = 0;       // strong grey pixels, as of a text
};

Pixels draw(GtkWidget *graph, int width, int height, const double colour[3])
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 220);
    cairo_t *cr = cairo_create(surface);
    orvik_graph_draw(ORVIK_GRAPH(graph), cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    Pixels pixels;
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int want[3] = {static_cast<int>(colour[0] * 255 + 0.5), static_cast<int>(colour[1] * 255 + 0.5),
                         static_cast<int>(colour[2] * 255 + 0.5)};
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            uint32_t pixel;
            memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
            const int a = static_cast<int>(pixel >> 24), r = static_cast<int>((pixel >> 16) & 0xff),
                      g = static_cast<int>((pixel >> 8) & 0xff), b = static_cast<int>(pixel & 0xff);
            if (a != 0)
                ++pixels.painted;
            const bool inside = x >= 58 && x < width - 12 && y >= 14 && y < height - 28;
            // The grid is drawn at most a quarter opaque, the text at 70 %.
            if (inside && a > 120 && std::max({r, g, b}) - std::min({r, g, b}) <= 40)
                ++pixels.text_inside;
            if (inside && a == 255 && std::abs(r - want[0]) <= 8 && std::abs(g - want[1]) <= 8 &&
                std::abs(b - want[2]) <= 8)
                ++pixels.line_inside;
            const bool coloured = std::max({r, g, b}) - std::min({r, g, b}) > 40;
            if (coloured)
                ++(inside ? pixels.coloured_inside : pixels.coloured_outside);
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

TEST_F(Graph, DrawingPaintsTheLineInsideThePlotOnly)
{
    const double temperature_colour[3] = {0xc6 / 255.0, 0x46 / 255.0, 0x00 / 255.0};
    const double render_colour[3] = {0x1a / 255.0, 0x5f / 255.0, 0xb4 / 255.0};
    const double copy_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    const double utilisation_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    // 800 points over the last 300 s (as many as the ring holds).
    auto wave = [](orvik_graph_series &series) {
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(&series, valid(40 + 35 * std::sin(i / 20.0)), now - (799 - i) * 375000);
    };
    auto full_series = [&] {
        orvik_graph_panel_reset(panel, 0);
        choose_seconds(300);
        wave(*fixed(TEMPERATURE));
    };
    auto single_point = [] {
        orvik_graph_panel_reset(panel, 0);
        orvik_graph_push(fixed(TEMPERATURE), valid(1e4), g_get_monotonic_time() - 30 * SECOND);
    };
    // Lines along the top and bottom edges of the plot: only the clip keeps
    // their outer half inside.
    auto edges = [] {
        orvik_graph_panel_reset(panel, 0);
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 100; ++i)
            orvik_graph_push(fixed(VRAM_PERCENT), valid(i / 25 % 2 ? 100 : 0), now - (99 - i) * 500000);
    };
    auto empty = [] { orvik_graph_panel_reset(panel, 0); };
    auto old_and_invalid = [] {
        orvik_graph_panel_reset(panel, 0);
        const int64_t now = g_get_monotonic_time();
        orvik_graph_push(fixed(TEMPERATURE), valid(50), now - 61 * SECOND);
        orvik_graph_push(fixed(TEMPERATURE), {50, ORVIK_STATE_ERROR}, now);
    };
    auto engine_wave = [&] {
        orvik_graph_panel_reset(panel, 0);
        orvik_sample sample = sample_with({"rcs0-busy", "bcs0-busy"}, 60);
        add(0, sample);
        choose_seconds(300);
        wave(*engine(RENDER));
        // Above the render line, never crossing it.
        const int64_t now = g_get_monotonic_time();
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(engine(COPY), valid(90), now - (799 - i) * 375000);
    };
    GtkWidget *temperature = P()->fixed[TEMPERATURE].graph;
    GtkWidget *utilisation = P()->fixed[VRAM_PERCENT].graph;
    GtkWidget *engines = P()->engine_graph;
    enum { LINE, DOT, NONE };
    const struct {
        const char *what;
        std::function<void()> prepare;
        GtkWidget *graph;
        int width, height;
        const double *colour;
        int line;
        bool grid;
    } cases[] = {
        {"800 points", full_series, temperature, 400, 200, temperature_colour, LINE, true},
        {"a single point far above", single_point, temperature, 400, 200, temperature_colour, DOT, true},
        {"along the edges", edges, utilisation, 400, 200, utilisation_colour, LINE, true},
        {"no points", empty, temperature, 400, 200, temperature_colour, NONE, true},
        {"only old or invalid points", old_and_invalid, temperature, 400, 200, temperature_colour, NONE, true},
        {"smallest size", full_series, temperature, 100, 60, temperature_colour, LINE, true},
        {"too narrow", full_series, temperature, 99, 200, temperature_colour, NONE, false},
        {"too low", full_series, temperature, 400, 59, temperature_colour, NONE, false},
        {"engine graph without an engine", empty, engines, 400, 200, render_colour, NONE, true},
        // Every class at once, each in its colour.
        {"engine graph: render", engine_wave, engines, 400, 200, render_colour, LINE, true},
        {"engine graph: copy", engine_wave, engines, 400, 200, copy_colour, LINE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        choose_seconds(60);
        c.prepare();
        Pixels pixels = draw(c.graph, c.width, c.height, c.colour);
        if (c.line == LINE) {
            EXPECT_GT(pixels.line_inside, 20);
        } else if (c.line == DOT) {
            EXPECT_GT(pixels.coloured_inside, 0);
            EXPECT_LT(pixels.coloured_inside, 30);
        } else {
            EXPECT_EQ(pixels.coloured_inside, 0);
        }
        // The plot holds no text (a word would paint dozens of grey pixels;
        // the line's soft edges over the grid only a few): the card's head
        // says what is missing.
        EXPECT_LT(pixels.text_inside, 20);
        EXPECT_EQ(pixels.coloured_outside, 0);
        if (c.grid) {
            EXPECT_GT(pixels.painted, 1000);
        } else {
            EXPECT_EQ(pixels.painted, 0);
        }
    }
    // GTK draws the visible graphs itself too.
    full_series();
    orvik_graph_panel_refresh(panel);
    gui::iterate();
}
// A history denser than the plot is wide is drawn as the lowest and highest
// point of each pixel column: a single high point among low ones still
// reaches the top of the plot, and the line stays inside it.
TEST_F(Graph, DenseHistoryKeepsEachColumnsExtremes)
{
    const double utilisation_colour[3] = {0x26 / 255.0, 0x80 / 255.0, 0x3a / 255.0};
    for (int spike : {0, 401, 799}) {
        SCOPED_TRACE(spike);
        orvik_graph_panel_reset(panel, 0);
        choose_seconds(300);
        const int64_t now = g_get_monotonic_time();
        // 800 points over 300 s on a plot 90 pixels wide: about nine a column.
        for (int i = 0; i < 800; ++i)
            orvik_graph_push(fixed(VRAM_PERCENT), valid(i == spike ? 100 : 10), now - (799 - i) * 375000);
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 100);
        cairo_t *cr = cairo_create(surface);
        orvik_graph_draw(ORVIK_GRAPH(P()->fixed[VRAM_PERCENT].graph), cr, 160, 100);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // The top row of the plot holds the line's colour.
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int top = 0;
        for (int x = 58; x < 148; ++x) {
            uint32_t pixel;
            memcpy(&pixel, data + 15 * stride + x * 4, sizeof pixel);
            const int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff);
            if (std::abs(r - static_cast<int>(utilisation_colour[0] * 255)) <= 40 &&
                std::abs(g - static_cast<int>(utilisation_colour[1] * 255)) <= 40)
                ++top;
        }
        cairo_surface_destroy(surface);
        EXPECT_GT(top, 0);
        EXPECT_LT(top, 8);
    }
}

// A graph scrolled out of view or hidden does not redraw on a new point; it
// does so once it scrolls back or is shown.
TEST_F(Graph, ScrolledAwayGraphWaitsUntilItIsInView)
{
    GtkWidget *other = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(other), 400, 300);
    GtkWidget *scrolled = gtk_scrolled_window_new();
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *spacer = gtk_label_new("");
    gtk_widget_set_size_request(spacer, -1, 2000);
    GtkWidget *graph = orvik_graph_new(1);
    gtk_box_append(GTK_BOX(box), spacer);
    gtk_box_append(GTK_BOX(box), graph);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
    gtk_window_set_child(GTK_WINDOW(other), scrolled);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_height(scrolled) > 0 && gtk_widget_get_mapped(graph); }));

    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_TRUE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v));
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    // In view, a change draws at once.
    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    // Hidden, it waits until it is shown again.
    gtk_widget_set_visible(graph, FALSE);
    orvik_graph_changed(ORVIK_GRAPH(graph));
    EXPECT_TRUE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    gtk_widget_set_visible(graph, TRUE);
    EXPECT_FALSE(orvik_graph_waiting(ORVIK_GRAPH(graph)));
    gtk_window_destroy(GTK_WINDOW(other));
    gui::iterate();
}

}  // namespace
