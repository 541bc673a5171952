// The processes page "Prozesse": the user's own processes that use the
// selected GPU, with their share of every engine class and their graphics
// and system memory, refreshed every second while the page is shown.
// Internal to the application and its tests.
#pragma once

#include "orvik_clients.h"
#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

// The page's state, attached to its root widget under this key and freed
// with it.
#define ORVIK_PROCESSES_PAGE_KEY "orvik-processes-page"

// Columns of the list, in their order.
enum : size_t {
    ORVIK_PROCESS_COLUMN_NAME = 0,
    ORVIK_PROCESS_COLUMN_PID = 1,
    ORVIK_PROCESS_COLUMN_TOTAL = 2,   // the engine shares added up; the first order
    ORVIK_PROCESS_COLUMN_RENDER = 3,  // then copy, video, video enhance, compute
    ORVIK_PROCESS_COLUMN_GPU_MEMORY = 8,
    ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY = 9,
    ORVIK_PROCESS_COLUMNS = 10,
};

struct orvik_processes_page {
    GtkWidget *root;
    GtkWidget *gpu_label;
    GtkWidget *stack;        // "list" or "message"
    GtkWidget *message_label;
    GtkWidget *view;         // GtkColumnView
    GtkColumnViewColumn *columns[ORVIK_PROCESS_COLUMNS];
    GListStore *store;       // rows, updated in place
    GtkSorter *total_sorter; // the order when no column is chosen
    guint refresh_id;        // the one-second timer while the page is mapped
    uint64_t readings;
    uint32_t classes;        // engine classes the GPU showed since it was chosen
    int32_t has_gpu;
    char pci_address[32];
    orvik_clients *reader;
    orvik_client_list list;
};

GtkWidget *orvik_processes_page_new(void);
// The GPU whose clients the page lists; null for none. The page keeps a copy.
void orvik_processes_page_set_gpu(GtkWidget *page, const orvik_gpu *gpu);
// One reading now, as the timer takes it.
void orvik_processes_page_refresh(GtkWidget *page);
orvik_processes_page *orvik_processes_page_get(GtkWidget *page);

// The process a row of the page's model stands for: its clients added up.
const orvik_client *orvik_process_row_client(gpointer row);
// The text a row shows in a column.
const char *orvik_process_row_text(gpointer row, size_t column);
