// The performance page "Leistung": the selected GPU's clock limits, power
// profile and power limit, and the submission of one change at a time
// through the control client. Internal to the application and its tests.
#pragma once

#include "orvik_control.h"

#include <gtk/gtk.h>

#include <cstdint>

// The page's state, attached to its root widget under this key and freed
// with it.
#define ORVIK_PERFORMANCE_PAGE_KEY "orvik-performance-page"

struct orvik_performance_page {
    // While the GPU is runtime suspended (orvik_asleep_card.h).
    GtkWidget *asleep_card;
    GtkWidget *minimum_spin;
    GtkWidget *maximum_spin;
    GtkWidget *base_button;
    GtkWidget *power_saving_button;
    GtkWidget *status_label;
    GtkWidget *gpu_label;
    GtkWidget *driver_label;
    GtkWidget *pci_label;
    GtkWidget *minimum_scale;
    GtkWidget *maximum_scale;
    GtkWidget *range_label;
    GtkWidget *power_limit_label;
    // Which limit the value is: the sustained limit (powerN_max), or the
    // burst limit (powerN_cap) where the card has no sustained one.
    GtkWidget *power_limit_kind_label;
    GtkWidget *profile_label;
    GtkWidget *reset_button;
    GtkWidget *apply_button;
    // Under the page's title: why the controls are locked, and for which
    // card they work; hidden where they do.
    GtkWidget *locked_label;
    GtkWidget *root;
    orvik_control_info info;
    int32_t frequency_enabled;
    int32_t profile_enabled;
    int32_t busy;
    char pci_address[32];
    // Set while the page changes its own controls: the edit handlers then
    // leave them alone.
    int32_t updating;
};

// One submitted request; its completion frees it. Minimum, maximum and
// profile together are what the page expects to read back afterwards.
struct orvik_control_request {
    GWeakRef page_ref;  // the page's root, which may go away meanwhile
    char pci_address[32];
    int32_t is_frequency;
    uint32_t minimum_mhz;
    uint32_t maximum_mhz;
    char profile[32];
};

// A new floating root widget for the window's stack.
GtkWidget *orvik_performance_page_new(void);
// name and pci_address may be null (no supported GPU). Works while a request
// runs; its completion then reports the changed selection.
void orvik_performance_page_set_gpu(GtkWidget *page_widget, const char *name, const char *pci_address);
bool orvik_performance_page_is_busy(GtkWidget *page_widget);
