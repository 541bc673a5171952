// Internals of the live graphs, for the graph module itself, its tests and
// its benchmark: the history, the widgets that show it, and the arithmetic
// behind them (push rule, axis, texts) apart from GTK.
#pragma once

#include "orvik_graph.h"

#include <cstddef>
#include <cstdint>

// Seven fixed series (positions 0 to 6), then the engine series: engine
// series k is position ORVIK_GRAPH_FIXED + k.
extern orvik_graph_series graphs[ORVIK_GRAPH_SERIES];
extern uint32_t graph_seconds;
extern uint32_t graph_gpu;
extern int64_t graph_last_time;
extern uint32_t graph_engine_count;
extern GtkWidget *graph_grid;
extern GtkStringList *graph_engine_names;
extern GtkWidget *graph_engine_selector;
extern GtkWidget *graph_engine_current;
extern GtkWidget *graph_engine_area;
extern GtkWidget *graph_engine_summary;

// Gives the fixed series their unit, scaling and colour; graph_build does it.
void graph_setup(void);

// Adds reading `reading` taken at `time_us` as the newest point, overwriting
// the oldest one once the ring is full.
void graph_push(orvik_graph_series *series, orvik_reading reading, int64_t time_us);

// Index of the oldest point of the series; point j (0 = oldest, below
// `count`) is at (graph_oldest + j) mod ORVIK_GRAPH_POINTS.
uint32_t graph_oldest(const orvik_graph_series *series);

// The vertical axis of a graph over the points not older than `start`.
struct orvik_graph_axis {
    double bottom;
    double top;
    int32_t found;  // 1 when a valid point lies in the range
};
orvik_graph_axis graph_axis(const orvik_graph_series *series, int64_t start);
// Label of horizontal grid line i (0 = top, 4 = bottom).
void graph_axis_label(const orvik_graph_axis *axis, int line, char *text, size_t size);

// Text of the engine's item in the engine list, into 160 bytes.
inline constexpr size_t ORVIK_GRAPH_LABEL_SIZE = 160;
void graph_engine_label(const char *name, char *label, size_t size);

// The newest value as Pango markup, or "—" (no point, invalid, or older
// than 1.5 s at `now`).
void graph_current_text(const orvik_graph_series *series, int64_t now, char *text, size_t size);
// Minimum, maximum and mean of the valid points of the last graph_seconds
// before `now`, or "Keine gültigen Messwerte".
void graph_summary_text(const orvik_graph_series *series, int64_t now, char *text, size_t size);

void graph_current_update(const orvik_graph_series *series, GtkWidget *label);
void graph_summary(const orvik_graph_series *series, GtkWidget *label);

// Draw function of every graph area; `user_data` is the fixed series, or
// null for the engine graph, which draws the selected engine series. A null
// `area` draws the texts and grid in black.
void graph_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer user_data);

void graph_range_changed(GtkDropDown *selector, GParamSpec *pspec, gpointer user_data);
void graph_engine_changed(GtkDropDown *selector, GParamSpec *pspec, gpointer user_data);
