// The kernel seam. Every absolute kernel path (/sys, /dev, /proc) is built
// through one root prefix, and every call that needs real hardware goes
// through one table of operations. The shipped programs keep the empty root
// and the real calls; tests and the simulated GPUs replace them.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

struct _drmVersion;
struct _drmDevice;

// Calls the system library answers on its own.
struct orvik_sys_ops {
    // ioctl on a DRM node (the query ioctls of the memory and engine readers)
    int (*drm_ioctl)(int fd, unsigned long request, void *arg);
    // perf_event_open(2); attr points to the kernel's perf_event_attr layout
    int (*perf_event_open)(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags);
    // read(2) and ioctl(2) on a perf counter descriptor
    ssize_t (*perf_read)(int fd, void *buffer, size_t size);
    int (*perf_ioctl)(int fd, unsigned long request, unsigned long argument);
    // file-system magic of an open descriptor (fstatfs f_type); -1 with errno set on failure
    int (*fs_magic)(int fd, unsigned long *magic);
    // clock_gettime(2): the readers' rates (power from the energy counter)
    // depend on it, so tests can measure them over a chosen interval
    int (*clock_gettime)(clockid_t clock, struct timespec *now);
    // read(2) on an attribute file opened with orvik_sys_open_attribute:
    // sysfs answers EIO and the like while a device sleeps or its firmware
    // refuses, after the open has succeeded
    ssize_t (*attribute_read)(int fd, void *buffer, size_t size);
};

// Calls that need libdrm; only the programs that link libdrm use them.
struct orvik_drm_ops {
    _drmVersion *(*get_version)(int fd);
    void (*free_version)(_drmVersion *version);
    int (*get_device2)(int fd, uint32_t flags, _drmDevice **device);
    void (*free_device)(_drmDevice **device);
};

extern orvik_sys_ops orvik_sys;
extern const orvik_sys_ops orvik_sys_default;
extern orvik_drm_ops orvik_drm;
extern const orvik_drm_ops orvik_drm_default;

// The root prefix; empty in the shipped programs. Never taken from the
// environment or the command line: only tests and the simulated GPUs set it.
const char *orvik_sys_root();
void orvik_sys_set_root(const char *root);

// Writes the root prefix followed by the formatted absolute path into out.
// Returns false (out holds an empty string) when it needs size or more bytes.
bool orvik_sys_path(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens an attribute file (name relative to directory, or an absolute path
// with AT_FDCWD) for reading. The open never blocks and does not follow a
// link in the last component; the links to device directories on the way
// (/sys/class/drm/cardN, device, driver, the /sys/bus entries) are followed
// as usual. Only a regular file is kept: a FIFO in place of an attribute
// would stop its reader until someone writes to it, and a device could
// answer anything. -1 with errno set otherwise (ELOOP for a link, EINVAL for
// anything else that is not a regular file).
int orvik_sys_open_attribute(int directory, const char *name);

// The kernel's name of a path built by orvik_sys_path or found below the
// root: the path with the root prefix removed.
const char *orvik_sys_strip(const char *path);
