#include "orvik_health.h"

#include "orvik_read.h"
#include "orvik_runtime_pm.h"
#include "orvik_sys.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace orvik;

namespace {

// BAR 2, the VRAM BAR of Arc (i915 and xe call it LMEM_BAR).
constexpr int VRAM_BAR = 2;
constexpr uint64_t IORESOURCE_MEM = 0x200;

// Whether a directory entry names a PCI function ("0000:03:00.0").
bool pci_name(const char *name)
{
    unsigned domain, bus, slot, function;
    char end;
    return strlen(name) == 12 && sscanf(name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &slot, &function, &end) == 4;
}

bool device_path(char *path, size_t size, const char *pci_address, const char *name)
{
    return pci_address && pci_name(pci_address) &&
           orvik_sys_path(path, size, "/sys/bus/pci/devices/%s/%s", pci_address, name);
}

// A "0x%016llx"-style number; the whole of text up to end.
bool parse_hex(const char *text, const char *end, uint64_t *out)
{
    if (end - text < 3 || text[0] != '0' || text[1] != 'x' || end - text > 18)
        return false;
    uint64_t value = 0;
    for (const char *c = text + 2; c < end; ++c) {
        unsigned digit;
        if (*c >= '0' && *c <= '9')
            digit = static_cast<unsigned>(*c - '0');
        else if (*c >= 'a' && *c <= 'f')
            digit = static_cast<unsigned>(*c - 'a' + 10);
        else
            return false;
        value = value << 4 | digit;
    }
    *out = value;
    return true;
}

// Line n of pci-sysfs.c resource_show: "0x%016llx 0x%016llx 0x%016llx\n",
// start, end and flags of resource n; an unassigned BAR reads all zeros.
orvik_size_reading bar_size(const char *text, int n)
{
    const char *line = text;
    for (int i = 0; i < n && line; ++i) {
        line = strchr(line, '\n');
        if (line)
            ++line;
    }
    if (!line || !*line)
        return {0, ORVIK_STATE_ERROR};
    uint64_t fields[3];
    const char *cursor = line;
    for (size_t f = 0; f < 3; ++f) {
        const char *end = cursor + strcspn(cursor, " \n");
        if (!parse_hex(cursor, end, &fields[f]) || *end != (f < 2 ? ' ' : '\n'))
            return {0, ORVIK_STATE_ERROR};
        cursor = end + 1;
    }
    const uint64_t start = fields[0], last = fields[1], flags = fields[2];
    if (start == 0 && last == 0)
        return {0, ORVIK_STATE_UNSUPPORTED};
    if (last < start || (flags & IORESOURCE_MEM) == 0 || last - start == UINT64_MAX)
        return {0, ORVIK_STATE_ERROR};
    return {last - start + 1, ORVIK_STATE_VALID};
}

}  // namespace

int32_t orvik_vram_bar_judge(const orvik_vram_bar *bar)
{
    if (!bar || bar->size.state != ORVIK_STATE_VALID || bar->vram.state != ORVIK_STATE_VALID || bar->vram.value == 0)
        return -1;
    // As large as the BAR can be: on, even where that is less than the
    // memory (nothing in the firmware settings would give more).
    if (bar->sizes_state == ORVIK_STATE_VALID && bar->largest != 0 && bar->size.value >= bar->largest)
        return 1;
    return bar->size.value >= bar->vram.value ? 1 : 0;
}

int orvik_read_vram_bar(const orvik_gpu *gpu, orvik_size_reading vram, orvik_vram_bar *bar)
{
    if (!bar)
        return 0;
    *bar = orvik_vram_bar{};
    bar->size = {0, ORVIK_STATE_UNAVAILABLE};
    bar->sizes_state = ORVIK_STATE_UNAVAILABLE;
    bar->vram = vram;
    bar->resizable_on = -1;
    char path[PATH_SIZE];
    char text[2048];
    if (!gpu || !device_path(path, sizeof path, gpu->pci_address, "resource"))
        return 0;
    // resource_show reads the PCI core's own record: no device access.
    if (!read_text(path, text, sizeof text))
        bar->size = {0, open_state(errno)};
    else
        bar->size = bar_size(text, VRAM_BAR);

    char name[32];
    snprintf(name, sizeof name, "resource%d_resize", VRAM_BAR);
    if (!device_path(path, sizeof path, gpu->pci_address, name)) {
        bar->sizes_state = ORVIK_STATE_ERROR;
    } else if (orvik_gpu_asleep(gpu)) {
        bar->sizes_state = access(path, F_OK) == 0 ? ORVIK_STATE_UNAVAILABLE : ORVIK_STATE_UNSUPPORTED;
    } else if (!read_text(path, text, sizeof text)) {
        bar->sizes_state = open_state(errno);
    } else {
        const char *end = text + strcspn(text, "\n");
        // "%016llx\n": sixteen hexadecimal digits without a prefix.
        char prefixed[24] = "0x";
        uint64_t sizes = 0;
        if (end - text != 16 || strcmp(end, "\n") != 0) {
            bar->sizes_state = ORVIK_STATE_ERROR;
        } else {
            memcpy(prefixed + 2, text, 16);
            if (!parse_hex(prefixed, prefixed + 18, &sizes)) {
                bar->sizes_state = ORVIK_STATE_ERROR;
            } else {
                bar->sizes = sizes;
                bar->sizes_state = ORVIK_STATE_VALID;
                // Bit n: 1 MiB << n; the kernel knows bits 0 to 43 (16 TiB
                // and beyond are reserved), more would not fit a size.
                for (int n = 43; n >= 0; --n) {
                    if (sizes & (1ULL << n)) {
                        bar->largest = (1ULL << 20) << n;
                        break;
                    }
                }
            }
        }
    }
    bar->resizable_on = orvik_vram_bar_judge(bar);
    return bar->size.state == ORVIK_STATE_VALID;
}

int orvik_read_survivability(const char *pci_address, bool has_card, orvik_survivability *out)
{
    if (!out)
        return 0;
    *out = orvik_survivability{};
    out->mode_state = out->info_state = ORVIK_STATE_UNSUPPORTED;
    char path[PATH_SIZE];
    if (!device_path(path, sizeof path, pci_address, "survivability_mode"))
        return 0;
    char text[32];
    if (read_text(path, text, sizeof text)) {
        // survivability_mode_show: "Boot\n" or "Runtime\n".
        const bool boot = strcmp(text, "Boot\n") == 0, runtime = strcmp(text, "Runtime\n") == 0;
        out->mode = boot ? ORVIK_SURVIVABILITY_BOOT
                         : runtime || has_card ? ORVIK_SURVIVABILITY_RUNTIME : ORVIK_SURVIVABILITY_BOOT;
        out->mode_state = boot || runtime ? ORVIK_STATE_VALID : ORVIK_STATE_ERROR;
    } else if (errno == ENOENT) {
        return 0;
    } else {
        out->mode = has_card ? ORVIK_SURVIVABILITY_RUNTIME : ORVIK_SURVIVABILITY_BOOT;
        out->mode_state = open_state(errno);
    }

    char directory[PATH_SIZE];
    if (!device_path(directory, sizeof directory, pci_address, "survivability_info"))
        return 1;
    char names[ORVIK_MAX_SURVIVABILITY_INFO][NAME_SIZE];
    if (access(directory, F_OK) != 0)
        return 1;
    const size_t count = list_directory(directory, {"", "", false}, names, ORVIK_MAX_SURVIVABILITY_INFO);
    out->info_state = ORVIK_STATE_VALID;
    for (size_t i = 0; i < count; ++i) {
        char file[PATH_SIZE];
        if (!join_path(file, sizeof file, directory, names[i]))
            continue;
        if (!read_text(file, text, sizeof text)) {
            out->info_state = open_state(errno);
            out->info_count = 0;
            if (out->info_state == ORVIK_STATE_PERMISSION_DENIED)
                break;
            continue;
        }
        text[strcspn(text, "\n")] = '\0';
        auto &entry = out->info[out->info_count++];
        copy_bounded(entry.name, sizeof entry.name, names[i]);
        copy_bounded(entry.value, sizeof entry.value, text);
    }
    return 1;
}

size_t orvik_list_cardless_devices(orvik_cardless_device *out, size_t capacity)
{
    size_t stored = 0;
    for (orvik_driver driver : {ORVIK_DRIVER_XE, ORVIK_DRIVER_I915}) {
        char directory[PATH_SIZE];
        if (!orvik_sys_path(directory, sizeof directory, "/sys/bus/pci/drivers/%s", orvik_driver_name(driver)))
            continue;
        char names[ORVIK_MAX_GPUS][NAME_SIZE];
        const size_t count = list_directory(directory, {"", "", false}, names, ORVIK_MAX_GPUS);
        for (size_t i = 0; i < count && stored < capacity; ++i) {
            if (!pci_name(names[i]))
                continue;
            // The DRM core puts the card below the device (drm/cardN).
            char drm[PATH_SIZE];
            char cards[1][NAME_SIZE];
            if (!device_path(drm, sizeof drm, names[i], "drm") ||
                list_directory(drm, {"card", "", true}, cards, 1) != 0)
                continue;
            orvik_cardless_device &device = out[stored];
            device = orvik_cardless_device{};
            copy_bounded(device.pci_address, sizeof device.pci_address, names[i]);
            device.driver = driver;
            unsigned ids[2] = {};
            const char *files[2] = {"vendor", "device"};
            for (size_t f = 0; f < 2; ++f) {
                char path[PATH_SIZE];
                char text[32];
                if (device_path(path, sizeof path, names[i], files[f]) && read_text(path, text, sizeof text))
                    sscanf(text, "%x", &ids[f]);
            }
            device.vendor_id = static_cast<uint16_t>(ids[0]);
            device.device_id = static_cast<uint16_t>(ids[1]);
            ++stored;
        }
    }
    return stored;
}
