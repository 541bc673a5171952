// Names of detected GPUs from the system's PCI ID database. Only orvik
// shows names; the helper and the control service do not link this.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Writes the name of an Intel GPU: "Intel <marketing name>" from the
// database entry (the part in brackets, such as "Arc B580" in
// "Battlemage G21 [Arc B580]", or the whole entry when it has none), or
// from a small table of devices newer than the database. Returns 0 and
// leaves out untouched when neither knows the device.
int orvik_gpu_name(uint16_t device_id, char *out, size_t size);

// Writes the database's name of a PCI vendor (a board's maker from the
// card's subsystem vendor). Returns 0 and leaves out untouched when the
// database does not know it.
int orvik_pci_vendor_name(uint16_t vendor_id, char *out, size_t size);

// Renames every GPU of a detected list that the database or the table knows;
// the others keep the name detection gave them. The database is the one
// below the kernel seam's root prefix, read once per call, never through
// the network or udev's hardware database.
void orvik_gpu_names_apply(orvik_gpu_list *list);

}  // extern "C"
