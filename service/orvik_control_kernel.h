// The guarded write layer: every read first proves, through descriptors
// held since opening, that the device, its driver binding and its clock
// directory are still the objects recorded at opening. Writing is closed
// in this release: opening refuses and so does every write.
#pragma once

#include "orvik_control.h"
#include "orvik_control_sysfs_production.h"

#include <cstdint>

struct orvik_kernel_handle {
    orvik_sysfs_handle view;
    orvik_control_info info;
    int32_t device_fd;
    int32_t aux_fd;
    char pci_address[13];
    bool ready;
};

bool orvik_kernel_open(orvik_kernel_handle *handle);
// Closes the descriptors of a ready handle and leaves it closed; a handle
// that is not ready (never opened, all zero included) has none to close.
void orvik_kernel_close(orvik_kernel_handle *handle);
orvik_control_io *orvik_kernel_io(orvik_control_io *io, orvik_kernel_handle *handle);

namespace orvik::service {

// Guard of the write layer and its pieces; reached by the tests.
bool recheck(const orvik_kernel_handle *handle);
bool read_identity(int directory_fd, const char *name, const char *expected);
bool same_object(int fd_a, int fd_b);

}  // namespace orvik::service
