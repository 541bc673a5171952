// OrvikGraph: a drawing area that owns the history of its series and draws
// the shown one as a line over a grid. A graph of a fixed reading holds one
// series; the engine graph holds one per engine and shows the chosen one.
// It draws only when told of a change or resized: the grid and axis texts
// are kept as a render node per size and axis, the line is a node of its
// own, a history denser than the
// plot is drawn as the lowest and highest point of each pixel column, and a
// graph out of view waits until it comes into view.
#pragma once

#include "orvik_graph_math.h"

#include <gtk/gtk.h>

#include <cstdint>

#define ORVIK_TYPE_GRAPH (orvik_graph_get_type())
G_DECLARE_FINAL_TYPE(OrvikGraph, orvik_graph, ORVIK, GRAPH, GtkDrawingArea)

// "No series shown".
inline constexpr uint32_t ORVIK_GRAPH_NONE = 0xFFFFFFFFu;
// A graph's height in a window of the default size; the monitoring page
// makes its graphs taller in a taller window.
inline constexpr int ORVIK_GRAPH_HEIGHT = 130;

// A graph of `series_count` empty series (at least one), showing the first,
// over the last 60 seconds.
GtkWidget *orvik_graph_new(uint32_t series_count);

uint32_t orvik_graph_series_count(OrvikGraph *graph);
// Series `index`, or null beyond the count.
orvik_graph_series *orvik_graph_series_at(OrvikGraph *graph, uint32_t index);
// Chooses the series drawn; ORVIK_GRAPH_NONE or an index beyond the count
// draws nothing at all.
void orvik_graph_set_shown(OrvikGraph *graph, uint32_t index);
// Draws several series at once, each in its own colour over one axis:
// series first + c for every bit c of `mask`. A mask of 0 draws the one
// chosen with orvik_graph_set_shown again.
void orvik_graph_set_drawn(OrvikGraph *graph, uint32_t first, uint32_t mask);
// The series drawn, or null (the first of several).
const orvik_graph_series *orvik_graph_shown_series(OrvikGraph *graph);
// The time range shown, in seconds.
void orvik_graph_set_seconds(OrvikGraph *graph, uint32_t seconds);
uint32_t orvik_graph_seconds(OrvikGraph *graph);
// Empties every series.
void orvik_graph_clear(OrvikGraph *graph);

// A point was added or the shown series changed: the graph redraws now when
// it is in view, otherwise once it scrolls into view or is shown again.
void orvik_graph_changed(OrvikGraph *graph);
// True while a change waits for the graph to come into view.
bool orvik_graph_waiting(OrvikGraph *graph);

// The colour of `series` on the theme of `widget`: its light-theme colour,
// or its dark-theme one when the text is light.
orvik_rgb orvik_graph_series_colour(GtkWidget *widget, const orvik_graph_series *series);

// Draws the graph as GTK does, into any cairo context.
void orvik_graph_draw(OrvikGraph *graph, cairo_t *cr, int width, int height);
// Draws `series` over the `seconds` before `now` in the colours of
// `foreground`: the grid, and the line in the series' light-theme colour
// (none for a null series or without a valid point in the range). Nothing
// when the area is smaller than 100 × 60.
void orvik_graph_paint(cairo_t *cr, int width, int height, const orvik_graph_series *series, uint32_t seconds,
                       int64_t now, const GdkRGBA *foreground);
