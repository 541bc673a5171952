// The window's simple pages: "Übersicht" and "Hardware" show the selected
// GPU and its GTs; "Einstellungen" and "Informationen" are fixed texts.
#pragma once

#include "orvik_monitor.h"

#include <gtk/gtk.h>

// The overview page's state, owned by its root widget.
struct orvik_overview_page {
    GtkWidget *gpu_title;
    GtkWidget *driver_label;
    GtkWidget *backend_label;
    GtkWidget *gts_label;  // the GTs by role, in the kernel's order
    GtkWidget *pci_label;
    GtkWidget *card_label;
    GtkWidget *render_label;
};

// The hardware page's state, owned by its root widget.
struct orvik_hardware_page {
    GtkWidget *device_id_label;
    GtkWidget *sysfs_label;
    // The card's PCIe link (through the card's own switch on Arc cards).
    GtkWidget *pci_link_label;
    // One row per GT (caption: its role; value: tile and number), hidden
    // beyond the GPU's GTs; the first says "Not available" without any.
    GtkWidget *gt_rows[ORVIK_MAX_GTS];
    GtkWidget *gt_captions[ORVIK_MAX_GTS];
    GtkWidget *gt_values[ORVIK_MAX_GTS];
    GtkWidget *sriov_card;  // see orvik_sriov_card.h
};

GtkWidget *orvik_overview_page_new(void);
orvik_overview_page *orvik_overview_page_of(GtkWidget *root);
// gpu null: no supported GPU.
void orvik_overview_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu);

GtkWidget *orvik_hardware_page_new(void);
orvik_hardware_page *orvik_hardware_page_of(GtkWidget *root);
void orvik_hardware_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu);

GtkWidget *orvik_settings_page_new(void);
GtkWidget *orvik_about_page_new(void);
