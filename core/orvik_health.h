// How a card is: its VRAM BAR and
// whether Resizable BAR is on, and xe's survivability mode, including for a
// device that the driver bound without a DRM card. Every file here is one
// the PCI core or the driver answers without waking the device, unless its
// comment says otherwise; whether it sleeps is orvik_runtime_pm's.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

// The BAR through which the CPU sees a discrete card's graphics memory
// (BAR 2 on Arc; xe_vram.c and i915's LMEM_BAR).
struct orvik_vram_bar {
    // Its size in bytes from the device's `resource` file; unsupported
    // when the BAR is not assigned.
    orvik_size_reading size;
    // resource2_resize: the sizes the BAR supports, bit n a BAR of
    // 1 MiB << n (pci-sysfs.c __resource_resize_show, "%016llx"). State
    // unsupported without the file (no Resizable BAR capability), and
    // unavailable while the device sleeps: its read resumes the device's
    // parent bridge, and the device itself from D3cold
    // (pci_config_pm_runtime_get).
    orvik_state sizes_state;
    uint64_t sizes;
    uint64_t largest;  // bytes; 0 without sizes
    // The graphics memory behind the BAR as the caller gave it.
    orvik_size_reading vram;
    // 1 when the BAR maps all the graphics memory (or is as large as it
    // can be), 0 when it maps less, -1 when that cannot be told (no size,
    // or neither the memory nor the supported sizes are known).
    int32_t resizable_on;
};

// Reads BAR 2 of gpu, vram the device memory from the memory query
// (unavailable where unknown, and on an integrated GPU, whose BAR 2 is no
// VRAM window: then resizable_on stays -1). Returns 1 when the size is
// known.
int orvik_read_vram_bar(const orvik_gpu *gpu, orvik_size_reading vram, orvik_vram_bar *bar);

// The decision of orvik_read_vram_bar from its parts, for tests and for
// a caller that learns the memory later.
int32_t orvik_vram_bar_judge(const orvik_vram_bar *bar);

// xe's survivability mode (xe_survivability_mode.c): Boot, when pcode
// found the boot firmware broken and xe bound the device without a DRM
// card so that the firmware can be flashed through MEI; Runtime, when a
// firmware error wedged the card and it needs a flash.
typedef int32_t orvik_survivability_mode;
enum : orvik_survivability_mode {
    ORVIK_SURVIVABILITY_NONE = 0,
    ORVIK_SURVIVABILITY_BOOT = 1,
    ORVIK_SURVIVABILITY_RUNTIME = 2,
};

inline constexpr size_t ORVIK_MAX_SURVIVABILITY_INFO = 12;

struct orvik_survivability {
    orvik_survivability_mode mode;
    // survivability_mode is root-only (0400), and the kernel makes it only
    // in survivability mode: its presence says so to everyone, and whether
    // the device has a DRM card tells Boot from Runtime. Valid when the
    // text itself was read.
    orvik_state mode_state;
    // survivability_info/ (capability_info, postcode_trace, aux_infoN as
    // "0x%x", fdo_mode "enabled" or "disabled"), root-only too:
    // permission denied for anyone else, unsupported without the directory.
    orvik_state info_state;
    struct {
        char name[32];
        char value[32];
    } info[ORVIK_MAX_SURVIVABILITY_INFO];
    size_t info_count;
};

// Reads the survivability files of a PCI device; has_card tells whether
// the device has a DRM card. Returns 1 in survivability mode.
int orvik_read_survivability(const char *pci_address, bool has_card, orvik_survivability *out);

// A PCI device bound to xe or i915 for which /sys/class/drm has no card
// (xe's boot survivability mode, or a probe that stopped half way).
struct orvik_cardless_device {
    char pci_address[32];
    orvik_driver driver;
    uint16_t vendor_id;
    uint16_t device_id;
};

// Lists, from /sys/bus/pci/drivers/xe and .../i915, the bound devices
// without a drm/cardN directory, up to capacity. Returns how many it
// stored.
size_t orvik_list_cardless_devices(orvik_cardless_device *out, size_t capacity);
