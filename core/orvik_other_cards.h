// The DRM cards that GPU detection does not take: another maker's GPU, an
// Intel GPU on another driver or without one, a display without a PCI
// device (the firmware's frame buffer). The window names them where it
// finds no GPU of its own, so that a user learns what the machine has.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

struct orvik_other_card {
    char card[32];          // "card0"
    char pci_address[32];   // empty: the card is no PCI device
    char driver[64];        // empty: no driver bound
    uint16_t vendor_id;     // 0 without a PCI device
    uint16_t device_id;
};

struct orvik_other_card_list {
    orvik_other_card cards[ORVIK_MAX_GPUS];
    size_t count;
    int32_t truncated;
};

// Lists the cards below /sys/class/drm (through the seam's root prefix)
// that orvik_gpu_detect leaves out, one per device. Returns their count,
// or -1 when the directory cannot be listed.
int orvik_other_cards_detect(orvik_other_card_list *list);
