// Where the shipped program finds the programs it starts for monitoring.
// Fixed here at build time, never taken from the environment or the
// command line; the test builds link their own definitions instead.
#include "orvik_app.h"
#include "orvik_helper.h"

const char orvik_pkcheck_path[] = "/usr/bin/pkcheck";

orvik_helper_client *monitor_helper_start(const char *pci_address, orvik_driver driver,
                                          void (*on_sample)(const orvik_sample *, gpointer),
                                          void (*on_finished)(gboolean, const char *, gpointer),
                                          gpointer user_data, GError **error)
{
    return orvik_helper_client_start_production(pci_address, driver, 0, on_sample, on_finished, user_data, error);
}
