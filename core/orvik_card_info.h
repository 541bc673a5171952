// What identifies a card, read once when it is chosen: PCI subsystem and
// revision, each GT's hardware clock range and the firmware versions the
// kernel shows to users. Nothing here moves while the card is bound.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t ORVIK_MAX_FIRMWARE = 8;

// The lowest and highest clock the GT's hardware allows (RPn and RP0), MHz.
struct orvik_gt_clock_range {
    orvik_reading lowest;
    orvik_reading highest;
};

// Which firmware a version belongs to.
typedef int32_t orvik_firmware_kind;
enum : orvik_firmware_kind {
    // xe's DRM_XE_DEVICE_QUERY_UC_FW_VERSION: the GuC's submission
    // (compatibility) interface version, not the blob's own number, and
    // the running HuC's release version. i915 has no such query.
    ORVIK_FIRMWARE_GUC = 0,
    ORVIK_FIRMWARE_HUC = 1,
    // The graphics security controller's MEI device: its fw_ver blocks.
    ORVIK_FIRMWARE_GSC = 2,
    // xe's late-binding versions on Battlemage (lb_fan_control_version,
    // lb_voltage_regulator_version below the PCI device; root only).
    ORVIK_FIRMWARE_FAN_CONTROL = 3,
    ORVIK_FIRMWARE_VOLTAGE_REGULATOR = 4,
    ORVIK_FIRMWARE_KINDS = 5,
};

// One firmware with its version, or the reason it has none: a HuC that
// does not run, a kernel without the query (unsupported), a root-only
// file (permission denied), a card asleep (unavailable, not read).
struct orvik_firmware {
    orvik_firmware_kind kind;
    orvik_state state;
    char version[128];  // "70.36.0"; the GSC's blocks ", "-separated
};

struct orvik_card_info {
    // PCI subsystem (the board's maker and model) and revision; valid when
    // the device's files were read.
    orvik_state subsystem_state;
    uint16_t subsystem_vendor_id;
    uint16_t subsystem_device_id;
    orvik_state revision_state;
    uint8_t revision;
    orvik_gt gts[ORVIK_MAX_GTS];
    orvik_gt_clock_range clocks[ORVIK_MAX_GTS];
    size_t gt_count;
    // The firmware the kernel names, in kind order: GuC and HuC on xe,
    // one GSC entry per security controller, the late-binding versions
    // where the kernel has their files.
    orvik_firmware firmware[ORVIK_MAX_FIRMWARE];
    size_t firmware_count;
    // The device was runtime suspended: the reads that would wake it (the
    // GT list and clock ranges, the DRM query, the late-binding files)
    // were left out.
    int32_t asleep;
};

// Only the firmware versions and asleep of info (the rest untouched), for
// a reader that wants nothing else: the exporter. Returns 0.
int orvik_card_firmware_read(const orvik_gpu *gpu, orvik_card_info *info);

// The firmware's key as a label value: "guc", "huc", "gsc", "fan_control",
// "voltage_regulator"; "unknown" for anything else.
const char *orvik_firmware_key(orvik_firmware_kind kind);

// Reads it for gpu through the root prefix; every part on its own, so a
// missing file leaves only its own value unavailable. A runtime-suspended
// device is not woken (orvik_gpu_asleep). Returns 0.
int orvik_card_info_read(const orvik_gpu *gpu, orvik_card_info *info);
