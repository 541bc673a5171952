// Read-only access to one xe GPU's clock directory for privileged code, and
// the trusted-file pieces that the guarded write layer above it shares.
#pragma once

#include <cstddef>
#include <cstdint>

// An open read-only view of one xe GPU's clock directory. A handle that was
// never opened (all zero included) holds no descriptor: closing it touches
// nothing.
struct orvik_sysfs_handle {
    int32_t dir_fd;  // DEV/tile0/gt0/freq0, -1 when closed
    int32_t aux_fd;  // never opened here; closed if open
    int32_t state;   // 1 when opened read-only, 0 when closed
    bool reads_blocked;
};

// Operations on an open handle of either layer. The write slots carry what
// a write needs: the new clock limit in MHz, or the profile name.
struct orvik_control_io {
    void *context;
    bool (*read_frequency)(void *context, uint32_t *out_min, uint32_t *out_max);
    bool (*write_minimum)(void *context, uint32_t mhz);
    bool (*write_maximum)(void *context, uint32_t mhz);
    bool (*read_profile)(void *context, char *out, size_t out_size);
    bool (*write_profile)(void *context, const char *profile);
};

// Opens the clock directory of an xe GPU with every component checked to
// lie on sysfs, belong to root and be writable by nobody else, walking
// below the device directory without following symbolic links. A failed
// open leaves the handle closed.
bool orvik_sysfs_open_readonly(orvik_sysfs_handle *handle, const char *pci_address);
// Closes an opened handle; a closed one (state 0) keeps its descriptors
// untouched and is only marked closed.
void orvik_sysfs_close(orvik_sysfs_handle *handle);
// Fills io for handle; every write slot refuses. Returns io.
orvik_control_io *orvik_sysfs_io(orvik_control_io *io, orvik_sysfs_handle *handle);

namespace orvik::service {

// f_type of sysfs (statfs).
constexpr unsigned long SYSFS_MAGIC = 0x62656572;

// Whether an open descriptor lies on sysfs (asked through the kernel seam).
bool on_sysfs(int fd);

// Opens a file below an open directory for reading: close-on-exec,
// non-blocking, not following a final symbolic link. -1 when it fails.
int open_file(int directory_fd, const char *name);

// Reads a whole file into buffer[0 .. size - 2]. Fails when it does not
// fit, is empty, holds a zero byte or a read fails; the text is terminated
// on success.
bool read_all(int fd, char *buffer, size_t size);

}  // namespace orvik::service
