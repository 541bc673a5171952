// The window's simple pages: "Übersicht" shows how the selected GPU is
// bound, "Hardware" what identifies it; "Einstellungen" and "Informationen"
// are fixed texts.
#pragma once

#include "orvik_card_info.h"
#include "orvik_monitor.h"

#include <gtk/gtk.h>

// The overview page's state, owned by its root widget.
struct orvik_overview_page {
    GtkWidget *gpu_title;
    // While the GPU is runtime suspended (orvik_asleep_card.h).
    GtkWidget *asleep_card;
    GtkWidget *driver_label;
    GtkWidget *backend_label;
    GtkWidget *gts_label;  // the GTs by role, in the kernel's order
    GtkWidget *pci_label;
    GtkWidget *card_label;
    GtkWidget *render_label;
    // What is wrong with a card, what it means and what to do: cards in
    // survivability mode (also those bound without a DRM card), and a
    // discrete card whose Resizable BAR is off. Hidden while all is well.
    GtkWidget *health_card;
    GtkWidget *health_label;
    // The window's uevent watch (wedged cards, notifications); may be null.
    struct orvik_health_watch *health_watch;
    // The driver, device nodes and driver support cards, shown with a GPU.
    GtkWidget *gpu_cards[3];
    // Without an Intel GPU, the page's one card: what Orvik supports and,
    // one line each, what the machine has instead.
    GtkWidget *absent_card;
    GtkWidget *absent_found;
};

// The hardware page's state, owned by its root widget. Every value is a
// copyable row (orvik_add_value): Ctrl+C or its "Copy" menu.
struct orvik_hardware_page {
    // While the GPU is runtime suspended (orvik_asleep_card.h).
    GtkWidget *asleep_card;
    GtkWidget *name_label;
    GtkWidget *maker_label;     // the board's maker: the PCI subsystem vendor
    GtkWidget *driver_label;
    GtkWidget *pci_address_label;
    GtkWidget *device_id_label;  // vendor:device
    GtkWidget *subsystem_label;  // subsystem vendor:device
    GtkWidget *revision_label;
    GtkWidget *memory_label;     // graphics memory the driver reports
    GtkWidget *power_limit_label;
    GtkWidget *sysfs_label;
    // The card's PCIe link (through the card's own switch on Arc cards).
    GtkWidget *pci_link_label;
    // Whether the card can fall back to PCIe Gen4 (xe on Battlemage); the
    // row is hidden where the kernel has no such file.
    GtkWidget *link_downgrade_label;
    // The VRAM BAR: Resizable BAR on or off; hidden on an integrated GPU.
    GtkWidget *bar_label;
    // Each power limit by domain (card, package) and kind.
    GtkWidget *limit_values[static_cast<size_t>(ORVIK_POWER_DOMAINS) * ORVIK_LIMIT_KINDS];
    GtkWidget *rated_values[ORVIK_POWER_DOMAINS];
    GtkWidget *temperature_limit_label;
    GtkWidget *sriov_card;  // see orvik_sriov_card.h
    // One row per GT (caption: its role; value: its hardware clock range,
    // its tile and number in the tooltip), hidden beyond the GPU's GTs; the
    // first says "Not available" without any.
    GtkWidget *gt_rows[ORVIK_MAX_GTS];
    GtkWidget *gt_captions[ORVIK_MAX_GTS];
    GtkWidget *gt_values[ORVIK_MAX_GTS];
    // Firmware versions the kernel names, one row each captioned by the
    // firmware's name; the first says "Not available" without any.
    GtkWidget *firmware_rows[ORVIK_MAX_FIRMWARE];
    GtkWidget *firmware_captions[ORVIK_MAX_FIRMWARE];
    GtkWidget *firmware_values[ORVIK_MAX_FIRMWARE];
};

GtkWidget *orvik_overview_page_new(void);
// The watch whose wedged cards the overview shows and through which it
// notifies of survivability mode; the window owns it.
void orvik_overview_page_set_health_watch(GtkWidget *root, struct orvik_health_watch *watch);
orvik_overview_page *orvik_overview_page_of(GtkWidget *root);
// gpu null: no Intel GPU; the page names the cards the machine has.
void orvik_overview_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu);

// "No Intel GPU found": the one wording of the window's selector, status
// line and pages without a GPU.
const char *orvik_no_gpu_text(void);
// What the machine has instead, as the overview says it (newly allocated).
char *orvik_other_cards_text(void);

GtkWidget *orvik_hardware_page_new(void);
orvik_hardware_page *orvik_hardware_page_of(GtkWidget *root);
void orvik_hardware_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu);

// The settings page: the setup check of hardware monitoring.
GtkWidget *orvik_settings_page_new(void);
GtkWidget *orvik_about_page_new(void);
