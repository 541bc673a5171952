// The guarded write layer. Writing is closed in this release: opening
// refuses and every write refuses without touching anything. The guard in
// front of every read is complete all the same, so that an opened handle
// can only be used while the device, its driver binding and its clock
// directory are still exactly the objects recorded when it was opened.
#include "orvik_control_kernel.h"

#include "orvik_control_profile_parser.h"
#include "orvik_service_privilege.h"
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

bool same_object(int fd_a, int fd_b)
{
    if (fd_a < 0 || fd_b < 0)
        return false;
    struct stat a, b;
    if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool read_identity(int directory_fd, const char *name, const char *expected)
{
    orvik::unique_fd fd(open_file(directory_fd, name));
    if (!fd || !on_sysfs(fd.get()))
        return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)
        return false;
    char text[64];
    ssize_t count;
    do
        count = orvik_sys.attribute_read(fd.get(), text, 63);
    while (count < 0 && errno == EINTR);
    fd.reset();
    if (count < 1 || count > 62 || memchr(text, '\0', static_cast<size_t>(count)))
        return false;
    size_t length = static_cast<size_t>(count);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    text[length] = '\0';
    return strcmp(text, expected) == 0;
}

bool recheck(const orvik_kernel_handle *handle)
{
    if (!handle || !handle->ready)
        return false;
    if (!orvik_service_privileged())
        return false;
    if (handle->aux_fd < 0)
        return false;
    if (!memchr(handle->pci_address, '\0', sizeof handle->pci_address) ||
        !orvik_kernel_valid_pci(handle->pci_address))
        return false;

    char device_path[128];
    char path[ORVIK_PATH_MAX];
    const int length = snprintf(device_path, sizeof device_path, "/sys/bus/pci/devices/%s", handle->pci_address);
    if (length < 0 || static_cast<size_t>(length) >= sizeof device_path ||
        !orvik_sys_path(path, sizeof path, "%s", device_path))
        return false;
    orvik::unique_fd device(open(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!device || !on_sysfs(device.get()))
        return false;
    // The device entry still leads to the device recorded at opening.
    if (!same_object(handle->device_fd, device.get()))
        return false;
    if (!read_identity(device.get(), "vendor", "0x8086") || !read_identity(device.get(), "device", "0x56a5") ||
        !read_identity(device.get(), "class", "0x030000"))
        return false;

    const char *driver_dir;
    if (handle->info.driver == ORVIK_DRIVER_XE)
        driver_dir = "/sys/bus/pci/drivers/xe";
    else if (handle->info.driver == ORVIK_DRIVER_I915)
        driver_dir = "/sys/bus/pci/drivers/i915";
    else
        return false;
    if (!orvik_sys_path(path, sizeof path, "%s", driver_dir))
        return false;
    {
        orvik::unique_fd bound(openat(device.get(), "driver", O_RDONLY | O_CLOEXEC | O_DIRECTORY));
        orvik::unique_fd expected(open(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
        if (!bound || !expected || !on_sysfs(bound.get()) || !on_sysfs(expected.get()) ||
            !same_object(bound.get(), expected.get()))
            return false;
    }
    device.reset();

    // The clock range and directory must be what they were; the current
    // limits and the profile are what a write changes.
    orvik_control_info fresh;
    if (!orvik_control_detect(handle->pci_address, &fresh) || fresh.driver != handle->info.driver ||
        strcmp(fresh.frequency_dir, handle->info.frequency_dir) != 0 || !fresh.frequency.supported ||
        fresh.frequency.supported != handle->info.frequency.supported ||
        fresh.frequency.min_mhz != handle->info.frequency.min_mhz ||
        fresh.frequency.max_mhz != handle->info.frequency.max_mhz)
        return false;
    if (!orvik_sys_path(path, sizeof path, "%s", fresh.frequency_dir))
        return false;
    orvik::unique_fd clock(open(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
    return clock && on_sysfs(clock.get()) && same_object(clock.get(), handle->view.dir_fd);
}

}  // namespace orvik::service

namespace {

using orvik::service::on_sysfs;
using orvik::service::open_file;
using orvik::service::recheck;

void closed_state(orvik_kernel_handle *handle)
{
    memset(handle, 0, sizeof *handle);
    handle->view.dir_fd = -1;
    handle->view.aux_fd = -1;
    handle->device_fd = -1;
    handle->aux_fd = -1;
}

bool read_frequency(void *context, uint32_t *out_min, uint32_t *out_max)
{
    auto *handle = static_cast<orvik_kernel_handle *>(context);
    if (!recheck(handle))
        return false;
    orvik_control_io io;
    orvik_sysfs_io(&io, &handle->view);
    return io.read_frequency(io.context, out_min, out_max);
}

bool read_profile(void *context, char *out, size_t out_size)
{
    auto *handle = static_cast<orvik_kernel_handle *>(context);
    if (!recheck(handle))
        return false;
    orvik::unique_fd fd(open_file(handle->view.dir_fd, "power_profile"));
    if (!fd || !on_sysfs(fd.get()))
        return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)
        return false;
    // At most 126 bytes of text.
    char text[128];
    if (!orvik::service::read_all(fd.get(), text, sizeof text - 1))
        return false;
    return orvik_control_parse_profile(text, out, out_size);
}

// Writing is disabled in this release: nothing is opened or changed.
bool write_minimum(void *, uint32_t)
{
    return false;
}

bool write_maximum(void *, uint32_t)
{
    return false;
}

bool write_profile(void *, const char *)
{
    return false;
}

}  // namespace

bool orvik_kernel_open(orvik_kernel_handle *handle)
{
    if (!handle)
        return false;
    closed_state(handle);
    return false;
}

void orvik_kernel_close(orvik_kernel_handle *handle)
{
    if (!handle)
        return;
    orvik_sysfs_close(&handle->view);
    // Only a ready handle owns its descriptors (see orvik_sysfs_close).
    if (handle->ready) {
        if (handle->device_fd >= 0)
            close(handle->device_fd);
        if (handle->aux_fd >= 0)
            close(handle->aux_fd);
    }
    closed_state(handle);
}

orvik_control_io *orvik_kernel_io(orvik_control_io *io, orvik_kernel_handle *handle)
{
    if (!io)
        return io;
    io->context = handle;
    io->read_frequency = read_frequency;
    io->write_minimum = write_minimum;
    io->write_maximum = write_maximum;
    io->read_profile = read_profile;
    io->write_profile = write_profile;
    return io;
}
