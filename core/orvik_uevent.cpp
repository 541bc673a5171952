#include "orvik_uevent.h"

#include "orvik_read.h"
#include "orvik_sys.h"

#include <libudev.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void copy_field(char *field, size_t size, const char *text)
{
    orvik::copy_bounded(field, size, text ? text : "");
}

orvik_uevent_monitor *(*current_opener)(void) = orvik_uevent_monitor_new_udev;

}  // namespace

struct orvik_uevent_monitor {
    udev *context;
    udev_monitor *monitor;
    int fd;  // the test's descriptor; -1 with libudev
};

bool orvik_uevent_parse(const char *data, size_t size, orvik_uevent *out)
{
    if (!data || !out || size == 0 || data[size - 1] != '\0')
        return false;
    *out = orvik_uevent{};
    const char *end = data + size;
    const char *at = strchr(data, '@');
    if (!at || at == data)
        return false;
    for (const char *field = data + strlen(data) + 1; field < end; field += strlen(field) + 1) {
        const char *equals = strchr(field, '=');
        if (!equals)
            return false;
        const size_t key = static_cast<size_t>(equals - field);
        const char *value = equals + 1;
        if (key == 6 && strncmp(field, "ACTION", key) == 0)
            copy_field(out->action, sizeof out->action, value);
        else if (key == 9 && strncmp(field, "SUBSYSTEM", key) == 0)
            copy_field(out->subsystem, sizeof out->subsystem, value);
        else if (key == 7 && strncmp(field, "DEVPATH", key) == 0)
            copy_field(out->devpath, sizeof out->devpath, value);
        else if (key == 6 && strncmp(field, "WEDGED", key) == 0)
            copy_field(out->wedged, sizeof out->wedged, value);
        else if (key == 7 && strncmp(field, "HOTPLUG", key) == 0)
            out->hotplug = strcmp(value, "1") == 0;
    }
    if (!out->action[0] || !out->devpath[0])
        return false;
    orvik_uevent_derive(out);
    return true;
}

void orvik_uevent_derive(orvik_uevent *event)
{
    event->card[0] = event->pci_address[0] = '\0';
    // ".../0000:03:00.0/drm/card0": the minor below the PCI device.
    const char *drm = strstr(event->devpath, "/drm/");
    if (!drm)
        return;
    const char *name = drm + 5;
    unsigned number;
    char rest;
    if (sscanf(name, "card%u%c", &number, &rest) == 1)
        copy_field(event->card, sizeof event->card, name);
    const char *start = drm;
    while (start > event->devpath && start[-1] != '/')
        --start;
    const size_t length = static_cast<size_t>(drm - start);
    if (length == 12 && length < sizeof event->pci_address) {
        memcpy(event->pci_address, start, length);
        event->pci_address[length] = '\0';
    }
}

bool orvik_uevent_card_hotplug(const orvik_uevent *event)
{
    return event && event->card[0] && (strcmp(event->action, "add") == 0 || strcmp(event->action, "remove") == 0);
}

orvik_uevent_monitor *orvik_uevent_monitor_new_udev(void)
{
    udev *context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "drm", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    auto *result = static_cast<orvik_uevent_monitor *>(calloc(1, sizeof(orvik_uevent_monitor)));
    if (!result) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    result->context = context;
    result->monitor = monitor;
    result->fd = -1;
    return result;
}

orvik_uevent_monitor *orvik_uevent_monitor_new_fd(int fd)
{
    if (fd < 0)
        return nullptr;
    auto *result = static_cast<orvik_uevent_monitor *>(calloc(1, sizeof(orvik_uevent_monitor)));
    if (!result) {
        close(fd);
        return nullptr;
    }
    result->fd = fd;
    return result;
}

orvik_uevent_monitor *orvik_uevent_monitor_open(void)
{
    // The machine's own events describe the machine's own /sys: under
    // another root (tests, the simulated programs) they would be another
    // machine's, so there only a test's opener gives events.
    if (current_opener == orvik_uevent_monitor_new_udev && orvik_sys_root()[0] != '\0')
        return nullptr;
    return current_opener ? current_opener() : nullptr;
}

void orvik_uevent_monitor_set_opener(orvik_uevent_monitor *(*opener)(void))
{
    current_opener = opener;
}

int orvik_uevent_monitor_fd(const orvik_uevent_monitor *monitor)
{
    if (!monitor)
        return -1;
    return monitor->monitor ? udev_monitor_get_fd(monitor->monitor) : monitor->fd;
}

bool orvik_uevent_monitor_receive(orvik_uevent_monitor *monitor, orvik_uevent *out)
{
    if (!monitor || !out)
        return false;
    if (monitor->monitor) {
        // The descriptor is non-blocking (libudev sets it so).
        for (;;) {
            udev_device *device = udev_monitor_receive_device(monitor->monitor);
            if (!device)
                return false;
            *out = orvik_uevent{};
            copy_field(out->action, sizeof out->action, udev_device_get_action(device));
            copy_field(out->subsystem, sizeof out->subsystem, udev_device_get_subsystem(device));
            copy_field(out->devpath, sizeof out->devpath, udev_device_get_devpath(device));
            copy_field(out->wedged, sizeof out->wedged, udev_device_get_property_value(device, "WEDGED"));
            const char *hotplug = udev_device_get_property_value(device, "HOTPLUG");
            out->hotplug = hotplug && strcmp(hotplug, "1") == 0;
            udev_device_unref(device);
            orvik_uevent_derive(out);
            if (strcmp(out->subsystem, "drm") == 0 && out->action[0])
                return true;
        }
    }
    for (;;) {
        char data[8192];
        const ssize_t length = recv(monitor->fd, data, sizeof data, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        if (orvik_uevent_parse(data, static_cast<size_t>(length), out) && strcmp(out->subsystem, "drm") == 0)
            return true;
    }
}

void orvik_uevent_monitor_free(orvik_uevent_monitor *monitor)
{
    if (!monitor)
        return;
    if (monitor->monitor)
        udev_monitor_unref(monitor->monitor);
    if (monitor->context)
        udev_unref(monitor->context);
    if (monitor->fd >= 0)
        close(monitor->fd);
    free(monitor);
}
