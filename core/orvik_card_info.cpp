#include "orvik_card_info.h"

#include "orvik_read.h"
#include "orvik_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using orvik::join_path;
using orvik::list_directory;
using orvik::NAME_SIZE;
using orvik::open_state;
using orvik::PATH_SIZE;
using orvik::read_text;

namespace {

// A hexadecimal attribute of the PCI device ("0x1849\n") of at most max.
orvik_state read_hex(const char *device, const char *name, unsigned max, unsigned *out)
{
    char path[PATH_SIZE];
    char text[32];
    if (!join_path(path, sizeof path, device, name))
        return ORVIK_STATE_ERROR;
    if (!read_text(path, text, sizeof text))
        return open_state(errno);
    unsigned value = 0;
    if (sscanf(text, "%x", &value) != 1 || value > max)
        return ORVIK_STATE_ERROR;
    *out = value;
    return ORVIK_STATE_VALID;
}

orvik_reading read_mhz(const char *directory, const char *name)
{
    char path[PATH_SIZE];
    char text[32];
    if (!join_path(path, sizeof path, directory, name))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    if (!read_text(path, text, sizeof text))
        return orvik_unavailable(open_state(errno));
    double value = 0;
    if (!orvik::scan_double(text, &value) || value <= 0)
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return orvik_value(value);
}

// i915: gt/gtN/rps_RPn_freq_mhz, or for GT 0 of older kernels the card's
// gt_RPn_freq_mhz; xe: tileT/gtN/freq0/rpn_freq below the PCI device.
orvik_gt_clock_range clock_range(const orvik_gpu *gpu, const orvik_gt &gt)
{
    char directory[PATH_SIZE];
    orvik_gt_clock_range range{orvik_unavailable(ORVIK_STATE_UNSUPPORTED), orvik_unavailable(ORVIK_STATE_UNSUPPORTED)};
    if (gpu->driver == ORVIK_DRIVER_XE) {
        if (orvik_sys_path(directory, sizeof directory, "%s/tile%u/%s/freq0", gpu->sysfs_path, gt.tile, gt.name))
            range = {read_mhz(directory, "rpn_freq"), read_mhz(directory, "rp0_freq")};
        return range;
    }
    if (orvik_sys_path(directory, sizeof directory, "/sys/class/drm/%s/gt/%s", gpu->card, gt.name))
        range = {read_mhz(directory, "rps_RPn_freq_mhz"), read_mhz(directory, "rps_RP0_freq_mhz")};
    if (range.lowest.state != ORVIK_STATE_VALID && gt.id == 0 &&
        orvik_sys_path(directory, sizeof directory, "/sys/class/drm/%s", gpu->card))
        range = {read_mhz(directory, "gt_RPn_freq_mhz"), read_mhz(directory, "gt_RP0_freq_mhz")};
    return range;
}

// The graphics security controller's MEI device hangs below the GPU as an
// auxiliary device ("i915.mei-gsc.768", "xe.mei-gscfi.768"); its mei/meiN
// directory holds fw_ver, a line per firmware block.
void read_firmware(const char *device, orvik_driver driver, orvik_card_info *info)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%s.mei-gsc", orvik_driver_name(driver));
    char auxiliary[2][NAME_SIZE];
    const size_t count = list_directory(device, {prefix, "", false}, auxiliary, 2);
    for (size_t a = 0; a < count; ++a) {
        char controller[PATH_SIZE];
        char mei[PATH_SIZE];
        if (!join_path(controller, sizeof controller, device, auxiliary[a]) ||
            !join_path(mei, sizeof mei, controller, "mei"))
            continue;
        char names[4][NAME_SIZE];
        const size_t listed = list_directory(mei, {"mei", "", true}, names, 4);
        for (size_t m = 0; m < listed && info->firmware_count < ORVIK_MAX_FIRMWARE; ++m) {
            char directory[PATH_SIZE];
            char path[PATH_SIZE];
            char text[256];
            if (!join_path(directory, sizeof directory, mei, names[m]) ||
                !join_path(path, sizeof path, directory, "fw_ver") || !read_text(path, text, sizeof text))
                continue;
            orvik_firmware &firmware = info->firmware[info->firmware_count];
            firmware.version[0] = '\0';
            // "0:1.2.3.4\n0:5.6.7.8\n": the versions, without the platform.
            char *rest = nullptr;
            for (char *line = strtok_r(text, "\n", &rest); line; line = strtok_r(nullptr, "\n", &rest)) {
                const char *colon = strchr(line, ':');
                const char *version = colon ? colon + 1 : line;
                if (!*version)
                    continue;
                if (firmware.version[0])
                    strncat(firmware.version, ", ", sizeof firmware.version - strlen(firmware.version) - 1);
                strncat(firmware.version, version, sizeof firmware.version - strlen(firmware.version) - 1);
            }
            if (!firmware.version[0])
                continue;
            orvik::copy_bounded(firmware.name, sizeof firmware.name, names[m]);
            ++info->firmware_count;
        }
    }
}

}  // namespace

int orvik_card_info_read(const orvik_gpu *gpu, orvik_card_info *info)
{
    *info = orvik_card_info{};
    info->subsystem_state = info->revision_state = ORVIK_STATE_UNAVAILABLE;
    char device[PATH_SIZE];
    if (!gpu || !orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path))
        return 0;

    unsigned vendor = 0, model = 0, revision = 0;
    info->subsystem_state = read_hex(device, "subsystem_vendor", 0xFFFF, &vendor);
    if (info->subsystem_state == ORVIK_STATE_VALID)
        info->subsystem_state = read_hex(device, "subsystem_device", 0xFFFF, &model);
    info->subsystem_vendor_id = static_cast<uint16_t>(vendor);
    info->subsystem_device_id = static_cast<uint16_t>(model);
    info->revision_state = read_hex(device, "revision", 0xFF, &revision);
    info->revision = static_cast<uint8_t>(revision);

    info->gt_count = orvik_gt_list(gpu, info->gts, ORVIK_MAX_GTS);
    for (size_t i = 0; i < info->gt_count; ++i)
        info->clocks[i] = clock_range(gpu, info->gts[i]);

    read_firmware(device, gpu->driver, info);
    return 0;
}
