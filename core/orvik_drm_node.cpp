#include "orvik_drm_node.h"

#include "orvik_read.h"
#include "orvik_sys.h"

#include <fcntl.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstdio>

namespace orvik {

namespace {

constexpr uint16_t INTEL_VENDOR = 0x8086;

bool device_matches(const drmDevice *device, const orvik_gpu *gpu)
{
    if (!device || device->bustype != DRM_BUS_PCI || !device->businfo.pci || !device->deviceinfo.pci)
        return false;
    const drmPciBusInfo *bus = device->businfo.pci;
    char address[32];
    int length = snprintf(address, sizeof address, "%04x:%02x:%02x.%u", bus->domain, bus->bus, bus->dev,
                          static_cast<unsigned>(bus->func));
    if (length != 12 || strcmp(address, gpu->pci_address) != 0)
        return false;
    const drmPciDeviceInfo *info = device->deviceinfo.pci;
    return info->vendor_id == INTEL_VENDOR && gpu->vendor_id == INTEL_VENDOR && info->device_id == gpu->device_id;
}

}  // namespace

int open_render_node(const orvik_gpu *gpu)
{
    char path[PATH_SIZE];
    if (!orvik_sys_path(path, sizeof path, "%s", gpu->render_node)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

bool node_belongs_to(int fd, const orvik_gpu *gpu, const char *driver)
{
    drmVersion *version = orvik_drm.get_version(fd);
    bool same_driver = version && version->name && strcmp(version->name, driver) == 0;
    if (version)
        orvik_drm.free_version(version);
    if (!same_driver)
        return false;

    drmDevice *device = nullptr;
    if (orvik_drm.get_device2(fd, 0, &device) != 0) {
        if (device)
            orvik_drm.free_device(&device);
        return false;
    }
    bool same_device = device_matches(device, gpu);
    if (device)
        orvik_drm.free_device(&device);
    return same_device;
}

int query_ioctl(int fd, unsigned long request, void *argument)
{
    // A driver that answers EAGAIN again and again (a GPU stuck in reset)
    // must not hold up the sampling: after a few tries the query fails.
    int again = 0;
    int result;
    for (;;) {
        result = orvik_sys.drm_ioctl(fd, request, argument);
        if (result != -1 || (errno != EINTR && errno != EAGAIN))
            break;
        if (errno == EAGAIN && ++again == QUERY_TRIES)
            break;
    }
    return result;
}

}  // namespace orvik
