// Cost of the live graphs per monitoring tick.
//
//   BM_add_sample          graph_add_sample with 12 engines into full rings,
//                          including the refresh of all labels
//   BM_draw/W              graph_draw of one graph, W × 150 pixels, whose 800
//                          points all lie in the 300 s range (the most a
//                          graph ever draws)
//   BM_draw_grid/W         the floor of BM_draw: an empty graph, only the
//                          background, grid and texts
//   BM_add_sample_and_draw one tick with every graph redrawn: the sample,
//                          then the seven fixed graphs and the engine graph
//
// The graphs are built into a box that is never shown; the drawing goes into
// cairo image surfaces, as in a software-rendered frame.
#include <benchmark/benchmark.h>

#include "orvik_graph_private.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int64_t SPACING_US = 375000;  // 800 points in 300 s

const char *const ENGINES[12] = {"rcs0-busy", "bcs0-busy", "bcs1-busy",  "bcs2-busy", "vcs0-busy", "vcs1-busy",
                                 "vcs2-busy", "vcs3-busy", "vecs0-busy", "vecs1-busy", "ccs0-busy", "ccs1-busy"};

bool built;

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
    graph_reset(0);
    for (unsigned tick = 0; tick < ORVIK_GRAPH_POINTS; ++tick) {
        orvik_sample sample = make_sample(tick);
        graph_last_time = 0;
        graph_add_sample(0, &sample);
    }
    graph_seconds = 300;
}

void restamp(int64_t now)
{
    for (uint32_t s = 0; s < ORVIK_GRAPH_FIXED + graph_engine_count; ++s) {
        orvik_graph_series &series = graphs[s];
        for (uint32_t j = 0; j < series.count; ++j)
            series.points[(graph_oldest(&series) + j) % ORVIK_GRAPH_POINTS].time_us =
                now - static_cast<int64_t>(series.count - 1 - j) * SPACING_US;
    }
}

void clear(cairo_t *cr)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

GtkDrawingArea *area()
{
    return built ? GTK_DRAWING_AREA(graphs[0].area) : nullptr;
}

void BM_add_sample(benchmark::State &state)
{
    if (!built) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    fill_history();
    unsigned tick = 0;
    orvik_sample samples[64];
    for (orvik_sample &sample : samples)
        sample = make_sample(tick++);
    for (auto _ : state) {
        graph_last_time = 0;
        graph_add_sample(0, &samples[tick++ % 64]);
    }
}

void BM_draw(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    if (built) {
        fill_history();
    } else {
        // Without widgets: one ring filled by hand.
        graph_setup();
        for (unsigned tick = 0; tick < ORVIK_GRAPH_POINTS; ++tick)
            graph_push(&graphs[0], make_sample(tick).gpu_temperature, 0);
        graph_seconds = 300;
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    for (auto _ : state) {
        restamp(g_get_monotonic_time());
        clear(cr);
        graph_draw(area(), cr, width, 150, &graphs[0]);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_draw_grid(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    static orvik_graph_series empty;
    empty.unit = "°C";
    empty.min_top = 80;
    empty.step = 10;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    for (auto _ : state) {
        clear(cr);
        graph_draw(area(), cr, width, 150, &empty);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_add_sample_and_draw(benchmark::State &state)
{
    if (!built) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    fill_history();
    gtk_drop_down_set_selected(GTK_DROP_DOWN(graph_engine_selector), 0);
    const int width = static_cast<int>(state.range(0));
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 150);
    cairo_t *cr = cairo_create(surface);
    unsigned tick = 0;
    orvik_sample samples[64];
    for (orvik_sample &sample : samples)
        sample = make_sample(tick++);
    for (auto _ : state) {
        graph_last_time = 0;
        graph_add_sample(0, &samples[tick++ % 64]);
        // Keeps all 800 points spread over the range, as after 300 s of ticks.
        restamp(g_get_monotonic_time());
        for (uint32_t s = 0; s <= ORVIK_GRAPH_FIXED; ++s) {
            clear(cr);
            graph_draw(area(), cr, width, 150, s < ORVIK_GRAPH_FIXED ? &graphs[s] : nullptr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_add_sample);
BENCHMARK(BM_draw)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_grid)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_add_sample_and_draw)->Arg(280)->Arg(600)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (gtk_init_check()) {
        GtkWidget *page = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 16));
        graph_build(page);
        built = true;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
