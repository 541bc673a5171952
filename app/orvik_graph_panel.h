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
    GtkWidget *title_label;    // the title of the reading shown
    GtkWidget *current_label;  // GtkInscription
    GtkWidget *graph;          // OrvikGraph
    GtkWidget *summary_label;  // GtkInscription
    // The values shown with the graph: value rows two per line where they
    // fit (orvik_columns_new), filled by the page.
    GtkWidget *details;
    // A fixed graph's readings: series s of the graph is orvik_graph_kinds
    // entry kinds[s]. Those offered (bit 1 << s) can be chosen in a
    // drop-down over choice_names, which shows where more than one is;
    // item i of it is series choice_series[i].
    uint32_t kinds[ORVIK_GRAPH_CHOICES];
    uint32_t kind_count;
    uint32_t offered;
    uint32_t choice_series[ORVIK_GRAPH_CHOICES];
    char titles[ORVIK_GRAPH_CHOICES][64];
    GtkWidget *choice;
    GtkStringList *choice_names;
    // The title while a choice shows; the chosen reading names itself.
    const char *subject;
    // The card's selector (the choice, or the engine card's GT selector),
    // right below the head on every card.
    GtkWidget *selector;
};

// The panel's state, owned by its root.
struct orvik_graph_panel {
    GtkWidget *root;            // the cards, two per line (orvik_columns_new)
    GtkWidget *range_selector;  // for the page to place; floating until then
    orvik_graph_card fixed[ORVIK_GRAPH_FIXED];
    orvik_graph_card engine;
    // The engine card draws every engine class at once, one series per
    // class: series g * ORVIK_GRAPH_ENGINE_CLASSES + c is the load of class
    // c on engine group g, group 0 being all GTs and group g > 0 GT number
    // engine_gts[g - 1]. The GT selector below the card's head chooses the
    // group; it shows where the engine names span more than one GT.
    GtkStringList *gt_names;
    GtkWidget *gt_selector;
    GtkWidget *engine_graph;  // == engine.graph
    // Below the graph: each class's colour, title and current load.
    GtkWidget *legend;
    GtkWidget *legend_labels[ORVIK_GRAPH_ENGINE_CLASSES];
    // The GT numbers in the engine names, ascending, and the classes seen
    // on each engine group (bit c for class c).
    uint32_t engine_gts[ORVIK_MAX_GTS];
    uint32_t engine_gt_count;
    uint32_t engine_classes[1 + ORVIK_MAX_GTS];
    // The range shown, in seconds.
    uint32_t seconds;
    // GPU position whose history the graphs hold; 0xFFFFFFFF (no GPU) until
    // the first sample or GPU change.
    uint32_t gpu;
    // Monotonic time of the newest point.
    int64_t last_time;
    // The histories of the other GPUs shown since the window opened, by
    // PCI address (null: none yet): choosing one again shows its graphs
    // as they were, with a gap for the time it was not read.
    struct orvik_graph_kept *kept[ORVIK_MAX_GPUS];
    char key[32];  // the PCI address of the GPU whose history is shown
};

// The orvik_graph_kinds index of the reading fixed graph `index` shows;
// ORVIK_GRAPH_KINDS when it shows none.
uint32_t orvik_graph_panel_shown_kind(GtkWidget *root, uint32_t index);

// A new floating panel.
GtkWidget *orvik_graph_panel_new(void);
// The panel's state, or null for another widget.
orvik_graph_panel *orvik_graph_panel_of(GtkWidget *root);

// Adds a sample of GPU `position`: another GPU than before empties the
// history first. At most one point per 400 ms.
void orvik_graph_panel_add_sample(GtkWidget *root, uint32_t position, const orvik_sample *sample);
// The series of engine class `engine_class` on engine group `group`.
orvik_graph_series *orvik_graph_panel_engine_series(GtkWidget *root, uint32_t group, unsigned engine_class);
// Empties the history and forgets the engines; every card shows again.
void orvik_graph_panel_reset(GtkWidget *root, uint32_t position);
// Another GPU is chosen: the history shown is kept under the PCI address
// of its GPU, and that of `key` (GPU `position`) comes back where the
// panel has kept one; otherwise the graphs start empty. A null key keeps
// nothing and starts empty.
void orvik_graph_panel_switch(GtkWidget *root, uint32_t position, const char *key);
// Rewrites the current values and summaries and redraws the graphs.
void orvik_graph_panel_refresh(GtkWidget *root);
// Shows or hides the card of fixed graph `index` (orvik_graph_kinds) and
// closes up the others. The page decides: a card shows while this GPU
// publishes its reading.
void orvik_graph_panel_set_card_shown(GtkWidget *root, uint32_t index, bool shown);
// Offers the readings of fixed graph `index` that this GPU publishes: bit
// 1 << s for series s, titled titles[s] (null, or a null array: the kind's
// own title). A graph that offers none hides; one that offers several lets
// the user choose. The reading shown stays while it is offered; otherwise
// the first one offered is shown. The same offer again costs nothing.
void orvik_graph_panel_offer(GtkWidget *root, uint32_t index, uint32_t offered, const char *const *titles);
