// The PCIe link of a GPU's card. A discrete Arc card carries its own PCIe
// switch: the slot's link ends at the switch's upstream port, and the GPU
// function hangs off a downstream port by an internal link that always
// reads 2.5 GT/s x1. The card's link is therefore read from the upstream
// port when the GPU sits behind such a switch, and from the GPU function
// itself otherwise (a card without a switch; an integrated GPU, which has
// no link and says so).
#include "orvik_monitor.h"
#include "orvik_number.h"
#include "orvik_read.h"
#include "orvik_runtime_pm.h"
#include "orvik_sys.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvik;

namespace {

constexpr unsigned INTEL_VENDOR = 0x8086;
// PCI class code of a PCI-to-PCI bridge (switch ports and root ports).
constexpr unsigned BRIDGE_CLASS = 0x0604;

// The PCI devices from the host bridge down to the GPU, as components of
// the GPU's real sysfs path (/sys/devices/pci0000:00/0000:00:01.1/...).
struct hierarchy {
    char devices[16][NAME_SIZE];
    size_t count;  // the last one is the GPU function
};

// Whether a path component names a PCI function ("0000:0b:00.0").
bool pci_name(const char *name)
{
    unsigned domain, bus, slot, function;
    char end;
    return strlen(name) == 12 && sscanf(name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &slot, &function, &end) == 4;
}

// Resolves /sys/bus/pci/devices/ADDR into the device's place below
// /sys/devices and splits it; false where the path is not a PCI hierarchy.
bool find_hierarchy(const char *address, hierarchy *out)
{
    char link[PATH_SIZE];
    char real[PATH_MAX];
    if (!orvik_sys_path(link, sizeof link, "/sys/bus/pci/devices/%s", address) || !realpath(link, real))
        return false;
    // The root prefix itself may hold links: strip the resolved root too.
    char root[PATH_MAX];
    const char *kernel_path = real;
    if (orvik_sys_root()[0] != '\0') {
        if (!realpath(orvik_sys_root(), root))
            return false;
        const size_t length = strlen(root);
        if (strncmp(real, root, length) != 0 || real[length] != '/')
            return false;
        kernel_path = real + length;
    }
    static constexpr char DEVICES[] = "/sys/devices/pci";
    if (strncmp(kernel_path, DEVICES, sizeof DEVICES - 1) != 0)
        return false;
    const char *rest = strchr(kernel_path + sizeof DEVICES - 1, '/');  // past the host bridge
    out->count = 0;
    while (rest && *rest == '/') {
        ++rest;
        const size_t length = strcspn(rest, "/");
        if (length == 0 || length >= NAME_SIZE || out->count == sizeof out->devices / sizeof *out->devices)
            return false;
        memcpy(out->devices[out->count], rest, length);
        out->devices[out->count][length] = '\0';
        if (!pci_name(out->devices[out->count]))
            return false;
        ++out->count;
        rest += length;
    }
    return out->count > 0 && strcmp(out->devices[out->count - 1], address) == 0;
}

// Reads a hexadecimal attribute of a PCI device (vendor, class).
bool read_hex(const char *address, const char *file, unsigned *value)
{
    char path[PATH_SIZE];
    char text[64];
    char *end = nullptr;
    if (!orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s/%s", address, file) ||
        !read_text(path, text, sizeof text))
        return false;
    const unsigned long number = strtoul(text, &end, 16);
    if (end == text || number > UINT_MAX)
        return false;
    *value = static_cast<unsigned>(number);
    return true;
}

// 1 when the device is an Intel PCI bridge, 0 when it is something else,
// -1 when that cannot be told.
int intel_bridge(const char *address)
{
    unsigned vendor = 0, pci_class = 0;
    if (!read_hex(address, "vendor", &vendor) || !read_hex(address, "class", &pci_class))
        return -1;
    return vendor == INTEL_VENDOR && pci_class >> 8 == BRIDGE_CLASS;
}

orvik_reading read_attribute(const char *address, const char *file, char *text, size_t size)
{
    char path[PATH_SIZE];
    if (!orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s/%s", address, file))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (!read_text(path, text, size))
        return orvik_unavailable(open_state(errno));
    return orvik_value(0);
}

// "16.0 GT/s PCIe" (older kernels "8 GT/s") in transfers per second; the
// kernel writes "Unknown" where there is no link.
orvik_reading read_speed(const char *address, const char *file)
{
    char text[64];
    orvik_reading reading = read_attribute(address, file, text, sizeof text);
    if (reading.state != ORVIK_STATE_VALID)
        return reading;
    if (strncmp(text, "Unknown", 7) == 0)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    double speed = 0;
    const char *unit = text + strspn(text, "0123456789.");
    if (!scan_double(text, &speed) || strncmp(unit, " GT/s", 5) != 0 || !(speed >= 2.5 && speed <= 128))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(speed * 1e9);
}

// Lanes; 0 where there is no link.
orvik_reading read_width(const char *address, const char *file)
{
    char text[64];
    orvik_reading reading = read_attribute(address, file, text, sizeof text);
    if (reading.state != ORVIK_STATE_VALID)
        return reading;
    double width = 0;
    if (!scan_double(text, &width) || width != std::floor(width) || width < 0 || width > 32)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (width == 0)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    return orvik_value(width);
}

}  // namespace

namespace {

// Clears the link and reads the GPU function's downgrade status; false
// when the GPU has no PCI address to read from. A downgrade file that kept
// says is missing is not looked for again: xe adds both at probe, to
// Battlemage PFs only (xe_device_sysfs.c, xe_device_sysfs_init and
// auto_link_downgrade_attr_is_visible), so a bound device that lacks them
// lacks them until it is bound again, which is another card entry and a
// full look.
bool start_link(const orvik_gpu *gpu, orvik_pci_link *link, const orvik_pci_link *kept = nullptr)
{
    const bool no_status = kept && kept->downgraded.state == ORVIK_STATE_UNSUPPORTED;
    const bool no_capable = kept && kept->downgrade_capable.state == ORVIK_STATE_UNSUPPORTED;
    memset(link, 0, sizeof *link);
    link->current_speed = link->current_width = link->max_speed = link->max_width = link->downgraded =
        link->downgrade_capable = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (!gpu || !pci_name(gpu->pci_address))
        return false;
    char text[64];
    // Both of xe's downgrade files ask pcode under a runtime-PM reference.
    if (orvik_gpu_asleep(gpu)) {
        // Whether the kernel made the files, without reading them.
        char path[PATH_SIZE];
        if (no_capable || (orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s/auto_link_downgrade_capable",
                                          gpu->pci_address) &&
                           access(path, F_OK) != 0))
            link->downgrade_capable = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        if (no_status || (orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s/auto_link_downgrade_status",
                                         gpu->pci_address) &&
                          access(path, F_OK) != 0))
            link->downgraded = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        return true;
    }
    link->downgraded = no_status ? orvik_unavailable(ORVIK_STATE_UNSUPPORTED)
                                 : read_attribute(gpu->pci_address, "auto_link_downgrade_status", text, sizeof text);
    if (link->downgraded.state == ORVIK_STATE_VALID) {
        double value = 0;
        link->downgraded = scan_double(text, &value) && (value == 0 || value == 1) ? orvik_value(value)
                                                                                  : orvik_unavailable(ORVIK_STATE_ERROR);
    }
    if (no_capable) {
        link->downgrade_capable = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        return true;
    }
    link->downgrade_capable = read_attribute(gpu->pci_address, "auto_link_downgrade_capable", text, sizeof text);
    if (link->downgrade_capable.state == ORVIK_STATE_VALID) {
        uint64_t value = 0;
        link->downgrade_capable = orvik_parse_attribute_decimal(text, 1, &value)
                                      ? orvik_value(static_cast<double>(value))
                                      : orvik_unavailable(ORVIK_STATE_ERROR);
    }
    return true;
}

// The port's link; the maximum speed and width too unless kept holds them
// (the port's Link Capabilities, fixed for the device, where the current
// ones follow the link's training and power states).
int read_port(orvik_pci_link *link, const orvik_pci_link *kept = nullptr)
{
    link->current_speed = read_speed(link->port, "current_link_speed");
    link->current_width = read_width(link->port, "current_link_width");
    const bool have_max =
        kept && kept->max_speed.state == ORVIK_STATE_VALID && kept->max_width.state == ORVIK_STATE_VALID;
    link->max_speed = have_max ? kept->max_speed : read_speed(link->port, "max_link_speed");
    link->max_width = have_max ? kept->max_width : read_width(link->port, "max_link_width");
    return link->current_speed.state == ORVIK_STATE_VALID && link->current_width.state == ORVIK_STATE_VALID;
}

}  // namespace

int orvik_read_pci_link(const orvik_gpu *gpu, orvik_pci_link *link)
{
    if (!link)
        return 0;
    if (!start_link(gpu, link))
        return 0;

    hierarchy path;
    if (!find_hierarchy(gpu->pci_address, &path))
        return 0;
    // The card's switch: an Intel downstream port directly above the GPU
    // and the Intel upstream port above that, which is no root port (a
    // root port sits directly below the host bridge).
    const char *port = gpu->pci_address;
    if (path.count >= 2) {
        const int parent = intel_bridge(path.devices[path.count - 2]);
        if (parent < 0)
            return 0;
        if (parent == 1 && path.count >= 3) {
            const char *upstream = path.devices[path.count - 3];
            const int above = intel_bridge(upstream);
            if (above < 0)
                return 0;
            if (above == 1 && path.count >= 4) {
                port = upstream;
                link->through_switch = 1;
            }
        }
    }
    copy_bounded(link->port, sizeof link->port, port);
    return read_port(link);
}

int orvik_reread_pci_link(const orvik_gpu *gpu, const orvik_pci_link *found, orvik_pci_link *link)
{
    if (!link)
        return 0;
    if (!found || found->port[0] == '\0' || !pci_name(found->port))
        return orvik_read_pci_link(gpu, link);
    orvik_pci_link kept = *found;  // found may be link itself
    if (!start_link(gpu, link, &kept))
        return 0;
    copy_bounded(link->port, sizeof link->port, kept.port);
    link->through_switch = kept.through_switch;
    const int read = read_port(link, &kept);
    // A port that is gone (the card was replugged elsewhere): look again.
    // A port without a link (an integrated GPU) stays where it is.
    char path[PATH_SIZE];
    if (!read && link->current_speed.state == ORVIK_STATE_UNSUPPORTED &&
        (!orvik_sys_path(path, sizeof path, "/sys/bus/pci/devices/%s", kept.port) || access(path, F_OK) != 0))
        return orvik_read_pci_link(gpu, link);
    return read;
}
