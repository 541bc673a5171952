// The Hardware page's SR-IOV card: how many virtual functions the GPU
// supports and has enabled, each function's address and driver, and where
// xe publishes them, the scheduling profiles of the functions (execution
// quantum, preemption timeout, priority), read only. Hidden for a GPU
// without SR-IOV.
#pragma once

#include "orvik_monitor.h"

#include <gtk/gtk.h>

GtkWidget *orvik_sriov_card_new(void);
// gpu null: no GPU.
void orvik_sriov_card_set_gpu(GtkWidget *card, const orvik_gpu *gpu);
