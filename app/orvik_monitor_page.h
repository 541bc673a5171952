// The monitoring page "Live monitoring": sensors, power, clocks, graphics
// memory, the engine rows with the hardware-monitoring button, the live
// graphs and the helper status. It renders what its monitoring session
// hands it; the window tells it the selected GPU and whether it is shown.
#pragma once

#include "orvik_monitor.h"
#include "orvik_monitor_session.h"

#include <gtk/gtk.h>

#include <cstdint>

// The page's state, owned by its root widget.
struct orvik_monitor_page {
    GtkWidget *root;
    GtkWidget *title;
    GtkWidget *interval_label;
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
    GtkWidget *vram_total_label;
    GtkWidget *vram_used_label;
    GtkWidget *vram_free_label;
    GtkWidget *vram_visible_label;
    GtkWidget *vram_percent_label;
    GtkWidget *vram_bar;
    GtkWidget *engines_card;
    GtkSizeGroup *engine_name_widths;
    GtkWidget *monitoring_button;  // see orvik_monitor_auth.h
    GtkWidget *permission_hint;
    // One row per engine reported so far, built when first needed (null
    // beyond).
    GtkWidget *engine_names[ORVIK_MAX_ENGINES];
    GtkWidget *engine_values[ORVIK_MAX_ENGINES];
    GtkWidget *engine_bars[ORVIK_MAX_ENGINES];
    GtkWidget *engine_rows[ORVIK_MAX_ENGINES];
    size_t named_engines;  // engine rows named after the engines of the last sample
    GtkWidget *graphs;  // see orvik_graph_panel.h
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

// Writes a sample's values into the labels, bars and engine rows.
void orvik_monitor_page_show_sample(GtkWidget *root, const orvik_sample *sample);
