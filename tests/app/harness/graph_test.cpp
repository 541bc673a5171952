// The graph tests' shared readers and the program's start.
#include "graph_test.h"

namespace graph_test {

orvik_reading valid(double value)
{
    return {value, ORVIK_STATE_VALID};
}

// There is one static slot per position, so a second call with the same position sets up the same
// object again, and a reference from the first call then shows the restarted series.
orvik_graph_series &fresh(uint32_t position)
{
    static orvik_graph_series store[ORVIK_GRAPH_FIXED];
    orvik_graph_series &series = store[position];
    orvik_graph_series_setup(&series, &orvik_graph_kinds[position]);
    return series;
}

const orvik_graph_point &newest(const orvik_graph_series &series)
{
    // Adding ORVIK_GRAPH_POINTS before subtracting keeps the index from going below zero: head 0
    // gives the last slot, ORVIK_GRAPH_POINTS - 1.
    return series.points[(series.head + ORVIK_GRAPH_POINTS - 1) % ORVIK_GRAPH_POINTS];
}

orvik_sample sample_with(std::initializer_list<const char *> engines, double busy)
{
    orvik_sample sample;
    orvik_monitor_init(&sample);
    sample.gpu_temperature = valid(45);
    sample.vram_temperature = valid(50);
    sample.fan1 = valid(1450);
    sample.fan2 = valid(1500);
    sample.power = valid(12.5);
    sample.actual_frequency = valid(2000);
    sample.vram_percent = valid(25);
    for (const char *name : engines) {
        orvik_engine &engine = sample.engines[sample.engine_count++];
        g_strlcpy(engine.name, name, sizeof engine.name);
        engine.busy = valid(busy);
    }
    return sample;
}

// Set by the Graph fixture's SetUp and null again after its TearDown, so the readers below work
// only while such a test runs.
GtkWidget *panel = nullptr;

orvik_graph_panel *P()
{
    return orvik_graph_panel_of(panel);
}

orvik_graph_series *fixed(uint32_t position)
{
    return orvik_graph_series_at(ORVIK_GRAPH(P()->fixed[position].graph), 0);
}

orvik_graph_series *engine(unsigned c, uint32_t g)
{
    // The panel takes the group before the class, the reverse of this helper's parameters.
    return orvik_graph_panel_engine_series(panel, g, c);
}


void choose_seconds(uint32_t seconds)
{
    // A value other than 30, 60 or 120 selects the fourth entry; 300, for example, gives position
    // 3.
    const guint position = seconds == 30 ? 0 : seconds == 60 ? 1 : seconds == 120 ? 2 : 3;
    gtk_drop_down_set_selected(GTK_DROP_DOWN(P()->range_selector), position);
}

}  // namespace graph_test

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvik_i18n_init(ORVIK_TEST_LOCALEDIR);
    // The arithmetic runs anywhere; the window tests skip without a display.
    if (gtk_init_check())
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return RUN_ALL_TESTS();
}
