// Live graphs of the monitoring page: seven fixed graphs and one engine
// graph, each with a ring of history points, fed by the sampling step and
// drawn with cairo. Everything runs on the GTK main thread.
#pragma once

#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

inline constexpr uint32_t ORVIK_GRAPH_POINTS = 800;
inline constexpr uint32_t ORVIK_GRAPH_FIXED = 7;
inline constexpr uint32_t ORVIK_GRAPH_SERIES = ORVIK_GRAPH_FIXED + ORVIK_MAX_ENGINES;

struct orvik_graph_point {
    double value;
    int64_t time_us;
    int32_t valid;
};

struct orvik_graph_series {
    orvik_graph_point points[ORVIK_GRAPH_POINTS];
    uint32_t head;
    uint32_t count;
    char name[64];
    const char *unit;
    double fixed_max;
    double min_top;
    double step;
    double red, green, blue;
    GtkWidget *card;
    GtkWidget *current_label;
    GtkWidget *area;
    GtkWidget *summary_label;
};

// Builds the card "Echtzeitdiagramme" with its graphs and appends it to the
// monitoring page box `page`. Called once, while the page is built.
void graph_build(GtkWidget *page);

// GPU position whose history the graphs hold; 0xFFFFFFFF (no GPU) until the
// first sample or GPU change.
extern uint32_t graph_gpu;

void graph_add_sample(uint32_t position, const orvik_sample *sample);
void graph_reset(uint32_t position);
void graph_refresh(void);
void graph_relayout(void);
