// The card "Echtzeitdiagramme" of the monitoring page: a range selector,
// seven graphs of fixed readings and the engine graph with its engine
// list. It takes one finished sample per tick.
#pragma once

#include "orvik_graph.h"
#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

// A fixed graph's card and the widgets in it.
struct orvik_graph_card {
    GtkWidget *card;
    GtkWidget *current_label;
    GtkWidget *graph;  // OrvikGraph
    GtkWidget *summary_label;
};

// The panel's state, owned by its card.
struct orvik_graph_panel {
    GtkWidget *root;
    GtkWidget *range_selector;
    GtkWidget *grid;  // GtkFlowBox of the fixed cards: two per row, one where two do not fit
    orvik_graph_card fixed[ORVIK_GRAPH_FIXED];
    GtkStringList *engine_names;
    GtkWidget *engine_selector;
    GtkWidget *engine_current;
    GtkWidget *engine_graph;  // OrvikGraph with one series per engine
    GtkWidget *engine_summary;
    // The range shown, in seconds.
    uint32_t seconds;
    // GPU position whose history the graphs hold; 0xFFFFFFFF (no GPU) until
    // the first sample or GPU change.
    uint32_t gpu;
    // Engines with a series, in the order they first appeared.
    uint32_t engine_count;
    // Monotonic time of the newest point.
    int64_t last_time;
};

// A new floating card.
GtkWidget *orvik_graph_panel_new(void);
// The panel's state, or null for another widget.
orvik_graph_panel *orvik_graph_panel_of(GtkWidget *root);

// Adds a sample of GPU `position`: another GPU than before empties the
// history first. At most one point per 400 ms.
void orvik_graph_panel_add_sample(GtkWidget *root, uint32_t position, const orvik_sample *sample);
// Empties the history, shows every card again and forgets the engines.
void orvik_graph_panel_reset(GtkWidget *root, uint32_t position);
// Rewrites the current values and summaries and redraws the graphs.
void orvik_graph_panel_refresh(GtkWidget *root);
