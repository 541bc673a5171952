// The programs that monitoring starts. The shipped program fixes them when
// it is built (orvik_monitor_paths.cpp): never from the environment or the
// command line. Test builds link their own definitions instead.
#pragma once

#include "orvik_helper_client.h"

// pkcheck, by absolute path.
extern const char orvik_pkcheck_path[];
// The helper orvik_monitor_helper_start runs, by absolute path.
const char *orvik_monitor_helper_path(void);

// Starts the monitoring helper for one GPU in continuous mode. The program
// runs the installed helper after its ownership checks
// (orvik_helper_client_start_production).
orvik_helper_client *orvik_monitor_helper_start(const char *pci_address, orvik_driver driver,
                                                orvik_helper_sample_callback on_sample,
                                                orvik_helper_finished_callback on_finished, gpointer user_data,
                                                GError **error);
