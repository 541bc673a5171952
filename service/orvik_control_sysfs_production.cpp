// Read-only access to one xe GPU's clock directory for privileged code.
// Root trusts nothing on the way: every directory and file it opens must
// lie on sysfs, belong to root and be writable by nobody else, and below
// the device directory the path is walked one component at a time without
// following symbolic links, so a planted link or file cannot redirect a read.
#include "orvik_control_sysfs_production.h"

#include "orvik_control.h"
#include "orvik_control_profile_parser.h"
#include "orvik_service_syntax.h"
#include "orvik_sys.h"
#include "orvik_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvik::service {

bool on_sysfs(int fd)
{
    unsigned long magic = 0;
    return fd >= 0 && orvik_sys.fs_magic(fd, &magic) == 0 && magic == SYSFS_MAGIC;
}

int open_file(int directory_fd, const char *name)
{
    return openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

bool read_all(int fd, char *buffer, size_t size)
{
    const size_t room = size - 1;
    size_t used = 0;
    for (;;) {
        char probe;
        char *into = used < room ? buffer + used : &probe;
        size_t want = used < room ? room - used : 1;
        ssize_t count = orvik_sys.attribute_read(fd, into, want);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            break;
        if (used >= room)
            return false;  // more content than room
        used += static_cast<size_t>(count);
    }
    if (used == 0 || memchr(buffer, '\0', used))
        return false;
    buffer[used] = '\0';
    return true;
}

}  // namespace orvik::service

namespace {

using orvik::service::on_sysfs;
using orvik::service::open_file;
using orvik::service::read_all;

constexpr size_t PROFILE_BUFFER = 128;

bool trusted(int fd, bool directory)
{
    if (!on_sysfs(fd))
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int open_directory(int directory_fd, const char *name)
{
    return openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
}

bool trim(char *text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\n' ||
                          text[length - 1] == '\r'))
        text[--length] = '\0';
    return length > 0;
}

void closed_state(orvik_sysfs_handle *handle)
{
    handle->dir_fd = -1;
    handle->aux_fd = -1;
    handle->state = 0;
    handle->reads_blocked = false;
}

bool read_attribute(orvik_sysfs_handle *handle, const char *name, char *buffer, size_t size)
{
    if (!handle || handle->reads_blocked || handle->dir_fd < 0 || !buffer || size < 2)
        return false;
    if (!trusted(handle->dir_fd, true))
        return false;
    orvik::unique_fd fd(open_file(handle->dir_fd, name));
    if (!fd || !trusted(fd.get(), false))
        return false;
    return read_all(fd.get(), buffer, size) && trim(buffer);
}

bool read_frequency(void *context, uint32_t *out_min, uint32_t *out_max)
{
    auto *handle = static_cast<orvik_sysfs_handle *>(context);
    if (!handle || handle->state != 1 || !out_min)
        return false;
    char text[64];
    uint32_t value;
    if (!read_attribute(handle, "min_freq", text, sizeof text) || !orvik::service::parse_uint32(text, &value))
        return false;
    *out_min = value;
    if (!out_max)
        return false;
    if (!read_attribute(handle, "max_freq", text, sizeof text) || !orvik::service::parse_uint32(text, &value))
        return false;
    *out_max = value;
    return *out_max >= *out_min;
}

bool read_profile(void *context, char *out, size_t out_size)
{
    auto *handle = static_cast<orvik_sysfs_handle *>(context);
    if (!handle || handle->state != 1 || handle->reads_blocked || handle->dir_fd < 0)
        return false;
    if (!trusted(handle->dir_fd, true))
        return false;
    orvik::unique_fd fd(open_file(handle->dir_fd, "power_profile"));
    if (!fd || !trusted(fd.get(), false))
        return false;
    char text[PROFILE_BUFFER];
    if (!read_all(fd.get(), text, PROFILE_BUFFER - 1) || !trim(text))
        return false;
    return orvik_control_parse_profile(text, out, out_size);
}

bool blocked_frequency(void *, uint32_t)
{
    return false;
}

bool blocked_profile(void *, const char *)
{
    return false;
}

}  // namespace

bool orvik_sysfs_open_readonly(orvik_sysfs_handle *handle, const char *pci_address)
{
    if (!handle)
        return false;
    closed_state(handle);
    if (!orvik_kernel_valid_pci(pci_address))
        return false;

    orvik_control_info info;
    if (!orvik_control_detect(pci_address, &info) || info.driver != ORVIK_DRIVER_XE || !info.frequency.supported)
        return false;
    // The clock directory must be the one of this device, not one that
    // detection found elsewhere.
    char expected[256];
    const int written = snprintf(expected, sizeof expected, "/sys/bus/pci/devices/%s/tile0/gt0/freq0", pci_address);
    if (written < 0 || static_cast<size_t>(written) >= sizeof expected || strcmp(expected, info.frequency_dir) != 0)
        return false;

    char device[128];
    char path[ORVIK_PATH_MAX];
    const int length = snprintf(device, sizeof device, "/sys/bus/pci/devices/%s", pci_address);
    if (length < 0 || static_cast<size_t>(length) >= sizeof device || !orvik_sys_path(path, sizeof path, "%s", device))
        return false;
    // The device entry is itself a symbolic link into /sys/devices and is
    // followed; nothing below it is.
    orvik::unique_fd current(open(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!current || !trusted(current.get(), true))
        return false;
    for (const char *name : {"tile0", "gt0", "freq0"}) {
        orvik::unique_fd next(open_directory(current.get(), name));
        current = std::move(next);
        if (!current || !trusted(current.get(), true))
            return false;
    }
    handle->dir_fd = current.release();
    handle->state = 1;
    handle->reads_blocked = false;
    return true;
}

void orvik_sysfs_close(orvik_sysfs_handle *handle)
{
    if (!handle)
        return;
    // Only an opened handle owns its descriptors: the fields of one that
    // was never opened may hold anything, 0 (standard input) included.
    if (handle->state == 1) {
        if (handle->dir_fd >= 0)
            close(handle->dir_fd);
        if (handle->aux_fd >= 0)
            close(handle->aux_fd);
    }
    closed_state(handle);
}

orvik_control_io *orvik_sysfs_io(orvik_control_io *io, orvik_sysfs_handle *handle)
{
    if (!io)
        return io;
    io->context = handle;
    io->read_frequency = read_frequency;
    io->write_minimum = blocked_frequency;
    io->write_maximum = blocked_frequency;
    io->read_profile = read_profile;
    io->write_profile = blocked_profile;
    return io;
}
