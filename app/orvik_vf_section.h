// The "Virtual functions" section of the monitoring page: for a GPU split
// with SR-IOV, the physical function and each enabled virtual function
// with its address, driver and whether it is in use, its engine load per
// class as numbers and a small graph of its busiest class. A virtual
// function inside a virtual machine says once that the host's readings are
// not visible there. Hidden for every other GPU.
#pragma once

#include "orvik_monitor.h"
#include "orvik_sriov.h"

#include <gtk/gtk.h>

#include <cstdint>

struct orvik_vf_row {
    GtkWidget *row;
    GtkWidget *title;  // "Physical function" or "Virtual function N"
    GtkWidget *place;  // address, driver, in use
    GtkWidget *values[ORVIK_FUNCTION_CLASSES];
    GtkWidget *value_rows[ORVIK_FUNCTION_CLASSES];
    GtkWidget *graph;
    // Above the graph: the class it draws now, the busiest one.
    GtkWidget *graph_title;
};

// The section's state, owned by its root widget.
struct orvik_vf_section {
    GtkWidget *root;  // the card
    GtkWidget *summary;
    GtkWidget *note;  // what the driver cannot show
    GtkWidget *rows_box;
    GtkSizeGroup *caption_widths;  // the class captions line up
    orvik_vf_row rows[ORVIK_MAX_FUNCTIONS];
    size_t row_count;
    char pci_address[32];
    orvik_sriov_info info;
    // Samples since the GPU was detected: its VFs are looked at again now
    // and then, since an administrator can enable or disable them.
    uint32_t samples;
};

GtkWidget *orvik_vf_section_new(void);
orvik_vf_section *orvik_vf_section_of(GtkWidget *root);
// Shows the functions of gpu (null: none) with the sample's shares.
void orvik_vf_section_show(GtkWidget *root, const orvik_gpu *gpu, const orvik_sample *sample);
