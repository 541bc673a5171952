// The arithmetic of the live graphs apart from GTK: the history ring of one
// series and its push rule, the vertical axis, and the texts shown beside a
// graph. Plain functions over plain records.
#pragma once

#include "orvik_format.h"
#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t ORVIK_GRAPH_POINTS = 800;
// The eight graphs of fixed readings; the engine graph comes after them.
inline constexpr uint32_t ORVIK_GRAPH_FIXED = 8;
// The readings a graph can show: each fixed graph's first reading, then
// the further readings some of them offer as a choice.
inline constexpr uint32_t ORVIK_GRAPH_KINDS = 14;
// At most this many readings to choose from in one graph.
inline constexpr uint32_t ORVIK_GRAPH_CHOICES = ORVIK_MAX_GTS;

struct orvik_graph_point {
    double value;
    int64_t time_us;
    int32_t valid;
    // The reading's state, so that a missing value is named by its word.
    int32_t state;
};

// A colour, each part from 0 to 1.
struct orvik_rgb {
    double red, green, blue;
};
// WCAG's relative luminance and the contrast ratio of two colours (1 to 21).
double orvik_relative_luminance(orvik_rgb colour);
double orvik_contrast_ratio(orvik_rgb a, orvik_rgb b);

// One series: a ring of the newest ORVIK_GRAPH_POINTS points and how it is
// scaled and coloured.
struct orvik_graph_series {
    orvik_graph_point points[ORVIK_GRAPH_POINTS];
    uint32_t head;
    uint32_t count;
    char name[64];
    orvik_quantity quantity;
    double fixed_max;
    double min_top;
    double step;  // the least grid step, itself a round one
    // The reading's own ceiling where the GPU publishes one (its maximum
    // clock, its power limit; 100 °C for a temperature): the axis reaches
    // it, or the largest value above it, in round numbers. 0: none.
    double scale_top;
    // Line and value colour on the light theme and on the dark one; each
    // keeps at least 3:1 against the card and the plot.
    orvik_rgb light;
    orvik_rgb dark;
};

// What a fixed graph shows and how: a reading of the sample, or (without
// one) reading `gt_field` of GT `gt`.
struct orvik_graph_kind {
    const char *title;
    orvik_reading orvik_sample::*field;
    orvik_reading orvik_gt::*gt_field;
    uint32_t gt;
    // The fixed graph that offers it.
    uint32_t graph;
    orvik_quantity quantity;
    double fixed_max;
    double min_top;
    double step;  // the least grid step, itself a round one
    orvik_rgb light;
    orvik_rgb dark;
};

// GPU temperature, memory temperature, power, clock, memory utilisation,
// fan 1, fan 2, GT 0's idle share; then the CPU package temperature (in the
// temperature graph), the GPU power from the CPU's counters and the CPU
// package power (in the power graph), and the idle share of GTs 1 to 3.
extern const orvik_graph_kind orvik_graph_kinds[ORVIK_GRAPH_KINDS];
// The reading of `kind` in a sample: unsupported for a GT it does not have.
orvik_reading orvik_graph_kind_reading(const orvik_graph_kind *kind, const orvik_sample *sample);

// Empties the series and gives it the unit, scaling and colour of a kind.
void orvik_graph_series_setup(orvik_graph_series *series, const orvik_graph_kind *kind);
// Empties the series and makes it the utilisation of engine `name`.
void orvik_graph_series_setup_engine(orvik_graph_series *series, const char *name);

// Adds reading `reading` taken at `time_us` as the newest point, overwriting
// the oldest one once the ring is full.
void orvik_graph_push(orvik_graph_series *series, orvik_reading reading, int64_t time_us);

// Index of the oldest point of the series; point j (0 = oldest, below
// `count`) is at (orvik_graph_oldest + j) mod ORVIK_GRAPH_POINTS.
uint32_t orvik_graph_oldest(const orvik_graph_series *series);
const orvik_graph_point &orvik_graph_point_at(const orvik_graph_series *series, uint32_t j);

// The vertical axis of a graph over the points not older than `start`.
// Its grid lines stand a round step apart (1, 2, 2.5 or 5 × 10^n), from a
// bottom and to a top that are multiples of it: 4 to 7 intervals.
struct orvik_graph_axis {
    double bottom;
    double top;
    int32_t found;      // 1 when a valid point lies in the range
    int32_t intervals;  // grid lines but one; 0 counts as 4
};
orvik_graph_axis orvik_graph_axis_of(const orvik_graph_series *series, int64_t start);
// The smallest of 1, 2, 2.5 and 5 × 10^n that is at least `rough` (> 0).
double orvik_graph_round_step(double rough);
// The number of intervals of an axis (4 for one built by hand).
int orvik_graph_axis_intervals(const orvik_graph_axis *axis);
// Label of horizontal grid line i (0 = top, intervals = bottom), with as
// many decimals as the step needs ("2,5", "0,25").
void orvik_graph_axis_label(const orvik_graph_axis *axis, int line, char *text, size_t size);
// The time axis: orvik_graph_time_ticks(seconds) intervals from `seconds`
// ago to now, each a round time; label of tick i (0 = oldest) in seconds
// below two minutes ("-45 s", "0 s"), else in minutes ("-1,5 min", "0 min").
int orvik_graph_time_ticks(uint32_t seconds);
void orvik_graph_time_label(uint32_t seconds, int tick, char *text, size_t size);
// The time and value(s) under the pointer at `fraction` (0 = oldest, 1 =
// now) of the range: the point nearest to that time in each series, named
// by the series' name where there are several; empty without one within
// a second.
void orvik_graph_point_text(const orvik_graph_series *const *series, size_t count, uint32_t seconds, int64_t now,
                            double fraction, char *text, size_t size);

// Engine names are the kernel's event names: "rcs0-busy" (i915) or
// "gt0-rcs0-busy" (xe). Their classes in the order they are shown on every
// driver: Render/3D (rcs), Compute (ccs), Copy (bcs), Video (vcs), Video
// Enhance (vecs).
inline constexpr unsigned ORVIK_GRAPH_ENGINE_CLASSES = 5;
// An engine name split into its parts; engine_class is -1 for a name of no
// known form.
struct orvik_engine_id {
    int engine_class;
    unsigned instance;
    unsigned gt;
    bool has_gt;
};
orvik_engine_id orvik_engine_parse(const char *name);
// The translated title of an engine class ("Render/3D", "Compute", "Copy",
// "Video", "Video Enhance"), or null.
const char *orvik_engine_class_title(unsigned engine_class);
// Empties the series and makes it the load of engine class `engine_class`
// in the class's own colour.
void orvik_graph_series_setup_engine_class(orvik_graph_series *series, unsigned engine_class);

// The load of an engine class: the busiest of its engines' valid loads, the
// figure its rows show (a class mean of 5 % beside a row of 10 % reads as a
// contradiction). Only the engines of
// GT `gt` count unless `any_gt` is set (an engine whose name has no GT
// belongs to every GT). Without a valid engine the state of its first
// engine; unsupported when the class has no engine there.
orvik_reading orvik_engine_class_load(const orvik_sample *sample, unsigned engine_class, bool any_gt, unsigned gt);

// The readable name of engine `index` among `count` engine names, into 160
// bytes: its class title, then its number (counting from 1) when its GT has
// more than one engine of the class, then its GT's title in brackets when
// the names span more than one GT ("Video 2", "Compute (Media GT)"): the
// title of the GT of that number among `gts` (orvik_gt_title), else "GT n".
// A name of no known form stays as it is.
inline constexpr size_t ORVIK_GRAPH_LABEL_SIZE = 160;
void orvik_graph_engine_label(const char *const *names, size_t count, size_t index, const orvik_gt *gts,
                              size_t gt_count, char *label, size_t size);
// The order engines are listed in: by class in the order above, then by GT,
// then by number; names of no known form last, as they came. order[i] is
// the index of the i-th engine.
void orvik_engine_order(const char *const *names, size_t count, uint32_t *order);

// The newest value as Pango markup in `colour` (null: the text colour).
// Without one (no series, no point, older than 1.5 s at `now`) the word of
// the newest reading's state in the text colour: "Not available" for none
// or a stale one, "Read error" for a valid reading that cannot be drawn.
void orvik_graph_current_text(const orvik_graph_series *series, int64_t now, const orvik_rgb *colour, char *text,
                              size_t size);
// Minimum, maximum and mean of the valid points of the last `seconds`
// before `now`, rounded as the current value; empty when there is none.
void orvik_graph_summary_text(const orvik_graph_series *series, uint32_t seconds, int64_t now, char *text,
                              size_t size);
