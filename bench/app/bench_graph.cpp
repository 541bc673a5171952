// Cost of the live graphs per monitoring tick.
//
//   BM_add_sample          orvik_graph_panel_add_sample with 12 engines into
//                          full rings, including the refresh of all labels
//   BM_draw/W              orvik_graph_paint of one graph, W × 150 pixels, whose 800
//                          points all lie in the 300 s range (the most a
//                          graph ever draws)
//   BM_draw_graph/W        the same graph drawn as GTK draws it
//                          (orvik_graph_draw): background, grid and texts
//                          come from the image kept for the size
//   BM_draw_grid/W         the floor of BM_draw: an empty graph, only the
//                          background, grid and texts
//   BM_add_sample_and_draw one tick with every graph redrawn: the sample,
//                          then the seven fixed graphs and the engine graph
//
// The graph panel is built but never shown; the drawing goes into cairo
// image surfaces, as in a software-rendered frame.
#include <benchmark/benchmark.h>

#include "orvik_graph_panel.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int64_t SPACING_US = 375000;  // 800 points in 300 s

const char *const ENGINES[12] = {"rcs0-busy", "bcs0-busy", "bcs1-busy",  "bcs2-busy", "vcs0-busy", "vcs1-busy",
                                 "vcs2-busy", "vcs3-busy", "vecs0-busy", "vecs1-busy", "ccs0-busy", "ccs1-busy"};

// The panel, when there is a display.
GtkWidget *panel;
// Without a display: one series filled by hand.
orvik_graph_series lone;
const GdkRGBA FOREGROUND = {0, 0, 0, 1};

orvik_reading valid(double value)
{
    return {value, ORVIK_STATE_VALID};
}

orvik_sample make_sample(unsigned tick)
{
    orvik_sample sample;
    orvik_monitor_init(&sample);
    const double wave = std::sin(tick / 20.0);
    sample.gpu_temperature = valid(55 + 20 * wave);
    sample.vram_temperature = valid(60 + 15 * wave);
    sample.fan1 = valid(1400 + 600 * wave);
    sample.fan2 = valid(1300 + 500 * wave);
    sample.power = valid(40 + 30 * wave);
    sample.actual_frequency = valid(1800 + 600 * wave);
    sample.vram_percent = valid(40 + 20 * wave);
    for (const char *name : ENGINES) {
        orvik_engine &engine = sample.engines[sample.engine_count++];
        snprintf(engine.name, sizeof engine.name, "%s", name);
        engine.busy = valid(50 + 45 * std::sin((tick + 7.0 * static_cast<double>(sample.engine_count)) / 15.0));
    }
    return sample;
}

// Fills every ring of the current GPU with 800 samples, then spreads the
// points evenly over the last 300 seconds.
void fill_history()
{
    orvik_graph_panel *state = orvik_graph_panel_of(panel);
    orvik_graph_panel_reset(panel, 0);
    for (unsigned tick = 0; tick < ORVIK_GRAPH_POINTS; ++tick) {
        orvik_sample sample = make_sample(tick);
        state->last_time = 0;
        orvik_graph_panel_add_sample(panel, 0, &sample);
    }
    // The 300 s range, as the user chooses it.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(state->range_selector), 3);
}

void restamp_series(orvik_graph_series *series, int64_t now)
{
    for (uint32_t j = 0; j < series->count; ++j)
        series->points[(orvik_graph_oldest(series) + j) % ORVIK_GRAPH_POINTS].time_us =
            now - static_cast<int64_t>(series->count - 1 - j) * SPACING_US;
}

void restamp(int64_t now)
{
    if (!panel) {
        restamp_series(&lone, now);
        return;
    }
    orvik_graph_panel *state = orvik_graph_panel_of(panel);
    for (const orvik_graph_card &fixed : state->fixed)
        restamp_series(orvik_graph_series_at(ORVIK_GRAPH(fixed.graph), 0), now);
    for (uint32_t k = 0; k < orvik_graph_series_count(ORVIK_GRAPH(state->engine_graph)); ++k)
        restamp_series(orvik_graph_series_at(ORVIK_GRAPH(state->engine_graph), k), now);
}

void clear(cairo_t *cr)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The first fixed graph's series.
const orvik_graph_series *first_series()
{
    if (!panel)
        return &lone;
    return orvik_graph_series_at(ORVIK_GRAPH(orvik_graph_panel_of(panel)->fixed[0].graph), 0);
}

void BM_add_sample(benchmark::State &state)
{
    if (!panel) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    fill_history();
    unsigned tick = 0;
    orvik_sample samples[64];
    for (orvik_sample &sample : samples)
        sample = make_sample(tick++);
    for (auto _ : state) {
        orvik_graph_panel_of(panel)->last_time = 0;
        orvik_graph_panel_add_sample(panel, 0, &samples[tick++ % 64]);
    }
}

void BM_draw(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    if (panel) {
        fill_history();
    } else {
        orvik_graph_series_setup(&lone, &orvik_graph_kinds[0]);
        for (unsigned tick = 0; tick < ORVIK_GRAPH_POINTS; ++tick)
            orvik_graph_push(&lone, make_sample(tick).gpu_temperature, 0);
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    for (auto _ : state) {
        const int64_t now = g_get_monotonic_time();
        restamp(now);
        clear(cr);
        orvik_graph_paint(cr, width, 150, first_series(), 300, now, &FOREGROUND);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_draw_graph(benchmark::State &state)
{
    if (!panel) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    fill_history();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    GtkWidget *graph = orvik_graph_panel_of(panel)->fixed[0].graph;
    for (auto _ : state) {
        restamp(g_get_monotonic_time());
        clear(cr);
        orvik_graph_draw(ORVIK_GRAPH(graph), cr, width, 150);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_draw_grid(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    static orvik_graph_series empty;
    empty.quantity = orvik_quantity::temperature;
    empty.min_top = 80;
    empty.step = 10;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    for (auto _ : state) {
        clear(cr);
        orvik_graph_paint(cr, width, 150, &empty, 300, g_get_monotonic_time(), &FOREGROUND);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_add_sample_and_draw(benchmark::State &state)
{
    if (!panel) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    fill_history();
    orvik_graph_panel *panel_state = orvik_graph_panel_of(panel);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(panel_state->gt_selector), 0);
    const int width = static_cast<int>(state.range(0));
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    unsigned tick = 0;
    orvik_sample samples[64];
    for (orvik_sample &sample : samples)
        sample = make_sample(tick++);
    for (auto _ : state) {
        panel_state->last_time = 0;
        orvik_graph_panel_add_sample(panel, 0, &samples[tick++ % 64]);
        // Keeps all 800 points spread over the range, as after 300 s of ticks.
        restamp(g_get_monotonic_time());
        for (uint32_t s = 0; s <= ORVIK_GRAPH_FIXED; ++s) {
            clear(cr);
            GtkWidget *graph = s < ORVIK_GRAPH_FIXED ? panel_state->fixed[s].graph : panel_state->engine_graph;
            orvik_graph_draw(ORVIK_GRAPH(graph), cr, width, 150);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_add_sample);
BENCHMARK(BM_draw)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_graph)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_grid)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_add_sample_and_draw)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (gtk_init_check()) {
        panel = orvik_graph_panel_new();
        g_object_ref_sink(panel);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
