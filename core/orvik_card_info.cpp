#include "orvik_card_info.h"

#include "orvik_drm_node.h"
#include "orvik_number.h"
#include "orvik_read.h"
#include "orvik_runtime_pm.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "orvik_util.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using orvik::join_path;
using orvik::list_directory;
using orvik::NAME_SIZE;
using orvik::open_state;
using orvik::PATH_SIZE;
using orvik::read_text;
using orvik::unique_fd;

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

orvik_firmware *add_firmware(orvik_card_info *info, orvik_firmware_kind kind)
{
    if (info->firmware_count == ORVIK_MAX_FIRMWARE)
        return nullptr;
    orvik_firmware &firmware = info->firmware[info->firmware_count++];
    firmware = orvik_firmware{};
    firmware.kind = kind;
    firmware.state = ORVIK_STATE_UNAVAILABLE;
    return &firmware;
}

// The graphics security controller's MEI device hangs below the GPU as an
// auxiliary device ("i915.mei-gsc.768", "xe.mei-gscfi.768"); its mei/meiN
// directory holds fw_ver, a line per firmware block. The MEI driver keeps
// the versions it read at probe: reading them does not touch the GPU.
void read_security_controller(const char *device, orvik_driver driver, orvik_card_info *info)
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
        for (size_t m = 0; m < listed; ++m) {
            char directory[PATH_SIZE];
            char path[PATH_SIZE];
            char text[256];
            if (!join_path(directory, sizeof directory, mei, names[m]) ||
                !join_path(path, sizeof path, directory, "fw_ver") || !read_text(path, text, sizeof text))
                continue;
            char version[sizeof orvik_firmware::version] = "";
            // "0:1.2.3.4\n0:5.6.7.8\n": the versions, without the platform.
            char *rest = nullptr;
            for (char *line = strtok_r(text, "\n", &rest); line; line = strtok_r(nullptr, "\n", &rest)) {
                const char *colon = strchr(line, ':');
                const char *block = colon ? colon + 1 : line;
                if (!*block)
                    continue;
                if (version[0])
                    strncat(version, ", ", sizeof version - strlen(version) - 1);
                strncat(version, block, sizeof version - strlen(version) - 1);
            }
            if (!version[0])
                continue;
            orvik_firmware *firmware = add_firmware(info, ORVIK_FIRMWARE_GSC);
            if (!firmware)
                return;
            memcpy(firmware->version, version, sizeof version);
            firmware->state = ORVIK_STATE_VALID;
        }
    }
}

orvik_state query_failure(int error)
{
    // EINVAL: a kernel before the query (6.8) or a type it does not know;
    // ENODEV: no such firmware runs (HuC not loaded, no media GT).
    if (error == EINVAL)
        return ORVIK_STATE_UNSUPPORTED;
    if (error == ENODEV)
        return ORVIK_STATE_UNAVAILABLE;
    if (error == EACCES || error == EPERM)
        return ORVIK_STATE_PERMISSION_DENIED;
    return ORVIK_STATE_ERROR;
}

void query_micro_controller(int fd, uint16_t type, orvik_firmware *firmware)
{
    using namespace orvik::uapi;
    if (fd < 0)
        return;
    xe_query_uc_fw_version answer{};
    answer.uc_type = type;
    xe_device_query query{};
    query.query = XE_QUERY_UC_FW_VERSION;
    query.size = sizeof answer;
    query.data = reinterpret_cast<uintptr_t>(&answer);
    if (orvik::query_ioctl(fd, XE_DEVICE_QUERY_REQUEST, &query) != 0) {
        firmware->state = query_failure(errno);
        return;
    }
    if (query.size != sizeof answer) {
        firmware->state = ORVIK_STATE_ERROR;
        return;
    }
    if (answer.branch_ver != 0)
        snprintf(firmware->version, sizeof firmware->version, "%u.%u.%u.%u", answer.branch_ver, answer.major_ver,
                 answer.minor_ver, answer.patch_ver);
    else
        snprintf(firmware->version, sizeof firmware->version, "%u.%u.%u", answer.major_ver, answer.minor_ver,
                 answer.patch_ver);
    firmware->state = ORVIK_STATE_VALID;
}

// GuC and HuC through the xe query on the render node (any user may ask).
void read_micro_controllers(const orvik_gpu *gpu, orvik_card_info *info)
{
    orvik_firmware *guc = add_firmware(info, ORVIK_FIRMWARE_GUC);
    orvik_firmware *huc = add_firmware(info, ORVIK_FIRMWARE_HUC);
    if (!guc || !huc)
        return;
    if (info->asleep)
        return;
    if (gpu->render_node[0] == '\0') {
        guc->state = huc->state = ORVIK_STATE_UNSUPPORTED;
        return;
    }
    unique_fd fd(orvik::open_render_node(gpu));
    if (!fd) {
        guc->state = huc->state = open_state(errno);
        return;
    }
    if (!orvik::node_belongs_to(fd.get(), gpu, "xe")) {
        guc->state = huc->state = ORVIK_STATE_ERROR;
        return;
    }
    query_micro_controller(fd.get(), orvik::uapi::XE_QUERY_UC_TYPE_GUC_SUBMISSION, guc);
    query_micro_controller(fd.get(), orvik::uapi::XE_QUERY_UC_TYPE_HUC, huc);
}

// xe_device_sysfs.c writes "%u.%u.%u.%u\n" (major, minor, hotfix, build)
// and 0.0.0.0 while nothing is provisioned; the files exist only where
// the firmware supports late binding, are root-only (0400), and each read
// asks the card's pcode under a runtime-PM reference, waking it.
void read_late_binding(const char *device, const char *name, orvik_firmware_kind kind, orvik_card_info *info)
{
    char path[PATH_SIZE];
    if (!join_path(path, sizeof path, device, name))
        return;
    if (info->asleep) {
        // Only whether the kernel made the file: its read would wake the card.
        if (access(path, F_OK) == 0)
            add_firmware(info, kind);
        return;
    }
    char text[64];
    if (!read_text(path, text, sizeof text)) {
        const int error = errno;
        orvik_firmware *firmware = error == ENOENT ? nullptr : add_firmware(info, kind);
        if (firmware)
            firmware->state = open_state(error);
        return;
    }
    orvik_firmware *firmware = add_firmware(info, kind);
    if (!firmware)
        return;
    uint64_t parts[4] = {};
    const char *cursor = text;
    for (size_t i = 0; i < 4; ++i) {
        const size_t used = orvik_read_decimal(cursor, UINT16_MAX, &parts[i]);
        if (used == 0 || (i < 3 && cursor[used] != '.')) {
            firmware->state = ORVIK_STATE_ERROR;
            return;
        }
        cursor += used + (i < 3 ? 1 : 0);
    }
    if (*cursor != '\0' && strcmp(cursor, "\n") != 0) {
        firmware->state = ORVIK_STATE_ERROR;
        return;
    }
    if ((parts[0] | parts[1] | parts[2] | parts[3]) == 0) {
        firmware->state = ORVIK_STATE_UNSUPPORTED;  // nothing provisioned
        return;
    }
    snprintf(firmware->version, sizeof firmware->version, "%llu.%llu.%llu.%llu",
             static_cast<unsigned long long>(parts[0]), static_cast<unsigned long long>(parts[1]),
             static_cast<unsigned long long>(parts[2]), static_cast<unsigned long long>(parts[3]));
    firmware->state = ORVIK_STATE_VALID;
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

    // xe's GT list (gtidle/name) and clock range (freq0/rpn_freq,
    // rp0_freq) resume a sleeping card: neither is read then.
    if (!orvik_gpu_asleep(gpu)) {
        info->gt_count = orvik_gt_list(gpu, info->gts, ORVIK_MAX_GTS);
        for (size_t i = 0; i < info->gt_count; ++i)
            info->clocks[i] = clock_range(gpu, info->gts[i]);
    }
    return orvik_card_firmware_read(gpu, info);
}

int orvik_card_firmware_read(const orvik_gpu *gpu, orvik_card_info *info)
{
    if (!info)
        return 0;
    info->firmware_count = 0;
    info->asleep = 0;
    char device[PATH_SIZE];
    if (!gpu || !orvik_sys_path(device, sizeof device, "%s", gpu->sysfs_path))
        return 0;
    info->asleep = orvik_gpu_asleep(gpu) ? 1 : 0;
    if (gpu->driver == ORVIK_DRIVER_XE)
        read_micro_controllers(gpu, info);
    read_security_controller(device, gpu->driver, info);
    if (gpu->driver == ORVIK_DRIVER_XE) {
        read_late_binding(device, "lb_fan_control_version", ORVIK_FIRMWARE_FAN_CONTROL, info);
        read_late_binding(device, "lb_voltage_regulator_version", ORVIK_FIRMWARE_VOLTAGE_REGULATOR, info);
    }
    return 0;
}

const char *orvik_firmware_key(orvik_firmware_kind kind)
{
    static constexpr const char *KEYS[ORVIK_FIRMWARE_KINDS] = {"guc", "huc", "gsc", "fan_control",
                                                               "voltage_regulator"};
    return kind >= 0 && kind < ORVIK_FIRMWARE_KINDS ? KEYS[kind] : "unknown";
}
