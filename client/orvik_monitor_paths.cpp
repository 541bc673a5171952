// The monitoring programs of the shipped program.
#include "orvik_monitor_paths.h"

#include "orvik_install_paths.h"

// Ties monitoring to the installed programs: a literal pkcheck path, the helper path the build
// fixed, and a start that forwards to the production client. The header's extern declaration gives
// this const array external linkage.
const char orvik_pkcheck_path[] = "/usr/bin/pkcheck";

const char *orvik_monitor_helper_path(void)
{
    return orvik_program_path(orvik_program::monitor_helper);
}

orvik_helper_client *orvik_monitor_helper_start(const char *pci_address, orvik_driver driver,
                                                orvik_helper_sample_callback on_sample,
                                                orvik_helper_finished_callback on_finished, gpointer user_data,
                                                GError **error)
{
    return orvik_helper_client_start_production(pci_address, driver, 0, on_sample, on_finished, user_data, error);
}
