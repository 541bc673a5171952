// The graphs of the monitoring page: one card per graph, each with its
// title, its current value, the graph, minimum / maximum / mean over the
// chosen range, and room below for the values that belong to it. Seven
// cards of fixed readings and the engine card with its engine list; two
// cards per row, one in a narrow window. It takes one finished sample per
// tick.
#pragma once

#include "orvik_graph.h"
#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

// The cards in the order they stand: the four most watched first, so that
// they are in view beside their values in a window of the default size.
inline constexpr uint32_t ORVIK_GRAPH_ENGINE_CARD = ORVIK_GRAPH_FIXED;
inline constexpr uint32_t ORVIK_GRAPH_CARDS = ORVIK_GRAPH_FIXED + 1;
// Card positions by graph: orvik_graph_kinds index, or the engine card.
extern const uint32_t orvik_graph_card_order[ORVIK_GRAPH_CARDS];

// A graph's card and the widgets in it.
struct orvik_graph_card {
    GtkWidget *card;
    GtkWidget *current_label;  // GtkInscription
    GtkWidget *graph;          // OrvikGraph
    GtkWidget *summary_label;  // GtkInscription
    // The values shown with the graph: value rows two per line where they
    // fit (orvik_columns_new), filled by the page.
    GtkWidget *details;
};

// The panel's state, owned by its root.
struct orvik_graph_panel {
    GtkWidget *root;            // the cards, two per line (orvik_columns_new)
    GtkWidget *range_selector;  // for the page to place; floating until then
    orvik_graph_card fixed[ORVIK_GRAPH_FIXED];
    orvik_graph_card engine;
    GtkStringList *engine_names;
    GtkWidget *engine_selector;
    GtkWidget *engine_graph;  // == engine.graph: one series per engine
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

// A new floating panel.
GtkWidget *orvik_graph_panel_new(void);
// The panel's state, or null for another widget.
orvik_graph_panel *orvik_graph_panel_of(GtkWidget *root);

// Adds a sample of GPU `position`: another GPU than before empties the
// history first. At most one point per 400 ms.
void orvik_graph_panel_add_sample(GtkWidget *root, uint32_t position, const orvik_sample *sample);
// Empties the history and forgets the engines; every card shows again.
void orvik_graph_panel_reset(GtkWidget *root, uint32_t position);
// Rewrites the current values and summaries and redraws the graphs.
void orvik_graph_panel_refresh(GtkWidget *root);
// Shows or hides the card of fixed graph `index` (orvik_graph_kinds) and
// closes up the others. The page decides: a card shows while this GPU
// publishes its reading.
void orvik_graph_panel_set_card_shown(GtkWidget *root, uint32_t index, bool shown);
