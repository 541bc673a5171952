// Helpers shared by the modules of the control service and reached by its
// tests; not part of the service's interface.
#pragma once

#include "orvik_control_service.h"

#include <cstdint>

namespace orvik::service {

// f_type of sysfs (statfs).
constexpr unsigned long SYSFS_MAGIC = 0x62656572;

// Whether an open descriptor lies on sysfs (asked through the kernel seam).
bool on_sysfs(int fd);

// Unsigned 32-bit decimal: digits only, leading zeros allowed, no sign or
// blank; the caller guarantees a non-empty text.
bool parse_uint32(const char *text, uint32_t *out);

// Guard of the write layer and its pieces.
bool recheck(const orvik_kernel_handle *handle);
bool read_identity(int directory_fd, const char *name, const char *expected);
bool same_object(int fd_a, int fd_b);

}  // namespace orvik::service
