// The monitoring page: the selected GPU's graphs beside their current
// values, two cards per row (temperature, power, clock and engine load
// first), the hardware-monitoring button, one line naming what this GPU does
// not publish, a banner when the monitoring helper fails, and the helper
// status. It renders what its monitoring session hands it; the window tells
// it the selected GPU and whether it is shown.
#pragma once

#include "orvik_monitor.h"
#include "orvik_monitor_session.h"

#include <gtk/gtk.h>

#include <cstdint>

// The values of the page, in the order of their rows. GT 0's clocks are the
// card's main clock rows, its limits after them; the GTs beyond it have
// clock rows of their own below those, every GT an idle row.
enum : uint32_t {
    ORVIK_VALUE_GPU_TEMPERATURE,
    ORVIK_VALUE_VRAM_TEMPERATURE,
    ORVIK_VALUE_PACKAGE_TEMPERATURE,
    ORVIK_VALUE_POWER,
    ORVIK_VALUE_RAPL_GPU_POWER,
    ORVIK_VALUE_PACKAGE_POWER,
    ORVIK_VALUE_POWER_LIMIT,
    ORVIK_VALUE_VOLTAGE,
    ORVIK_VALUE_ACTUAL_FREQUENCY,
    ORVIK_VALUE_REQUESTED_FREQUENCY,
    ORVIK_VALUE_MIN_FREQUENCY,
    ORVIK_VALUE_MAX_FREQUENCY,
    ORVIK_VALUE_BOOST_FREQUENCY,
    ORVIK_VALUE_THROTTLE,
    ORVIK_VALUE_THROTTLE_REASONS,
    ORVIK_VALUE_GT1_ACTUAL_FREQUENCY,
    ORVIK_VALUE_GT1_REQUESTED_FREQUENCY,
    ORVIK_VALUE_GT2_ACTUAL_FREQUENCY,
    ORVIK_VALUE_GT2_REQUESTED_FREQUENCY,
    ORVIK_VALUE_GT3_ACTUAL_FREQUENCY,
    ORVIK_VALUE_GT3_REQUESTED_FREQUENCY,
    ORVIK_VALUE_VRAM_TOTAL,
    ORVIK_VALUE_VRAM_USED,
    ORVIK_VALUE_VRAM_FREE,
    ORVIK_VALUE_VRAM_VISIBLE,
    ORVIK_VALUE_VRAM_PERCENT,
    ORVIK_VALUE_FAN1,
    ORVIK_VALUE_FAN2,
    ORVIK_VALUE_GT0_IDLE,
    ORVIK_VALUE_GT1_IDLE,
    ORVIK_VALUE_GT2_IDLE,
    ORVIK_VALUE_GT3_IDLE,
    ORVIK_VALUES,
};

// Whether the selected GPU publishes a reading: unknown until its first
// ticks, yes once it was valid or failed in a way worth showing, no while it
// is unsupported or has never been there.
enum class orvik_published : uint8_t { unknown, yes, no };

// The page's state, owned by its root widget.
struct orvik_monitor_page {
    GtkWidget *root;
    GtkWidget *title;
    GtkWidget *banner;        // GtkInfoBar: the helper failed
    GtkWidget *banner_label;    // the cause and the remedy, translated
    GtkWidget *banner_details;  // GtkExpander over the original English text
    GtkWidget *banner_details_label;
    GtkWidget *missing_label;  // what this GPU does not publish
    // While the GPU is runtime suspended: how long it has slept, when the
    // readings below (greyed) were taken, and the button that reads it
    // anyway. The readings are those of last_read_gpu, taken at last_read.
    GtkWidget *asleep_box;
    GtkWidget *asleep_label;
    GtkWidget *asleep_readings_label;
    GtkWidget *wake_button;
    bool asleep;
    uint32_t last_read_gpu;
    char last_read[16];
    GtkWidget *interval_label;
    // An idle is to fit the graphs' height to the page's.
    int32_t graphs_growing;
    // Each value, the row that holds it and its caption.
    GtkWidget *values[ORVIK_VALUES];
    GtkWidget *value_rows[ORVIK_VALUES];
    GtkWidget *captions[ORVIK_VALUES];
    orvik_published published[ORVIK_VALUES];
    // Ticks sampled since the GPU was chosen (to 255).
    uint32_t ticks_for_gpu;
    uint32_t gpu;
    // The selected GPU sits inside the CPU package: it has no memory, fans,
    // power limit or voltage of its own that it could fail to publish.
    bool integrated;
    // The values by name, for readers of the page.
    GtkWidget *gpu_temperature_label;
    GtkWidget *vram_temperature_label;
    GtkWidget *fan1_label;
    GtkWidget *fan2_label;
    GtkWidget *voltage_label;
    GtkWidget *power_label;
    GtkWidget *power_limit_label;
    GtkWidget *actual_frequency_label;
    GtkWidget *requested_frequency_label;
    GtkWidget *min_frequency_label;
    GtkWidget *max_frequency_label;
    GtkWidget *boost_frequency_label;
    GtkWidget *throttle_label;
    // The active throttle reasons of GT 0, in the user's words, below the
    // throttling row.
    GtkWidget *throttle_reasons_label;
    // The CPU package of an integrated GPU.
    GtkWidget *package_temperature_label;
    GtkWidget *rapl_gpu_power_label;
    GtkWidget *package_power_label;
    // Per GT: clocks (GT 0's are the main clock rows above) and idle share.
    GtkWidget *gt_actual_frequency_labels[ORVIK_MAX_GTS];
    GtkWidget *gt_requested_frequency_labels[ORVIK_MAX_GTS];
    GtkWidget *gt_idle_labels[ORVIK_MAX_GTS];
    // The GTs the captions are written for: role and number, known when
    // gt_titled is set.
    orvik_gt_role gt_roles[ORVIK_MAX_GTS];
    uint32_t gt_ids[ORVIK_MAX_GTS];
    uint32_t gt_tiles[ORVIK_MAX_GTS];
    bool gt_titled[ORVIK_MAX_GTS];
    GtkWidget *vram_total_label;
    GtkWidget *vram_used_label;
    GtkWidget *vram_free_label;
    GtkWidget *vram_visible_label;
    GtkWidget *vram_percent_label;
    GtkWidget *vram_bar;
    GtkWidget *engines_box;  // the engine rows, in the engine card
    // Where the engine card's load comes from, in one sentence.
    GtkWidget *engine_source_label;
    GtkSizeGroup *engine_name_widths;
    GtkWidget *monitoring_button;  // see orvik_monitor_auth.h
    // In the engine card while hardware monitoring is off: why it is empty
    // and the button that switches it on.
    GtkWidget *engines_off;
    GtkWidget *engines_off_button;
    // The same in the graphics memory card while its use needs hardware
    // monitoring (the driver tells it only to a privileged process).
    GtkWidget *memory_off;
    GtkWidget *memory_off_button;
    bool monitoring_on;
    // The clock card's rows by GT (group 0 is the card's details), each
    // under the GT's title where the GPU has more than one GT.
    GtkWidget *clock_headings[ORVIK_MAX_GTS];
    GtkWidget *clock_groups[ORVIK_MAX_GTS];
    GtkWidget *permission_hint;
    // One row per engine reported so far, built when first needed (null
    // beyond).
    GtkWidget *engine_names[ORVIK_MAX_ENGINES];
    GtkWidget *engine_values[ORVIK_MAX_ENGINES];
    GtkWidget *engine_bars[ORVIK_MAX_ENGINES];
    GtkWidget *engine_rows[ORVIK_MAX_ENGINES];
    size_t named_engines;  // engine rows named after the engines of the last sample
    GtkWidget *graphs;  // see orvik_graph_panel.h
    GtkWidget *vf_section;  // see orvik_vf_section.h
    GtkWidget *sensors;  // see orvik_sensor_rows.h
    GtkWidget *helper_status_label;
    orvik_monitor_session *session;
    // Called once the helper has ended after orvik_monitor_page_close.
    void (*ended)(gpointer user_data);
    gpointer ended_data;
};

// A new floating page (a scrolled window) over the window's GPU list, which
// must outlive it. Its session samples every 500 ms while it is shown.
GtkWidget *orvik_monitor_page_new(const orvik_gpu_list *gpus);
orvik_monitor_page *orvik_monitor_page_of(GtkWidget *root);

void orvik_monitor_page_set_gpu(GtkWidget *root, uint32_t position);
void orvik_monitor_page_set_shown(GtkWidget *root, bool shown);

// Ends monitoring for a closing window: kills a running pkcheck, stops
// sampling (printing the summary) and the helper. True when the helper is
// still ending; `ended` is called once it has.
bool orvik_monitor_page_close(GtkWidget *root, void (*ended)(gpointer), gpointer user_data);

// Writes a sample's values into the value rows, bars and engine rows.
void orvik_monitor_page_show_sample(GtkWidget *root, const orvik_sample *sample);

// Whether a GPU publishes a reading, after `ticks` samples of it (the
// first is 1) and what it was before: a valid reading, a denied or failed
// one publishes it; an unsupported one does not, unless it was valid
// before; an unavailable one does not once two samples passed without a
// value.
// The value of the reading of orvik_graph_kinds entry `kind`
// (ORVIK_VALUES for no kind): a card's head shows it, not a row of its own.
uint32_t orvik_monitor_kind_value(uint32_t kind);

orvik_published orvik_monitor_published(orvik_published before, orvik_state state, uint32_t ticks);
