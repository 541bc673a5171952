// What identifies a card, read once when it is chosen: PCI subsystem and
// revision, each GT's hardware clock range and the firmware versions the
// kernel shows to users. Nothing here moves while the card is bound.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t ORVIK_MAX_FIRMWARE = 4;

// The lowest and highest clock the GT's hardware allows (RPn and RP0), MHz.
struct orvik_gt_clock_range {
    orvik_reading lowest;
    orvik_reading highest;
};

// One firmware the kernel names: the MEI device's fw_ver blocks of the
// graphics security controller ("0:1.2.3.4"), one per line.
struct orvik_firmware {
    char name[32];      // the MEI device ("mei1")
    char version[128];  // its versions, one per block, ", "-separated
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
    orvik_firmware firmware[ORVIK_MAX_FIRMWARE];
    size_t firmware_count;
};

// Reads it for gpu through the root prefix; every part on its own, so a
// missing file leaves only its own value unavailable. Returns 0.
int orvik_card_info_read(const orvik_gpu *gpu, orvik_card_info *info);
