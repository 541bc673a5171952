// Orvik hardware control library: what performance controls a GPU offers
// (clock limits, power profile, power limit), their current values, and the
// rules that decide whether a requested setting fits them. Linked into orvik
// and into orvik-control-service, so it uses nothing beyond libc and the
// kernel seam.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

enum : size_t {
    // Every path is built in a buffer of this size (at most 4095 characters).
    ORVIK_PATH_MAX = 4096,
};

// Hardware clock range in MHz (RPn .. RP0).
struct orvik_frequency_limits {
    bool supported;
    uint32_t min_mhz;
    uint32_t max_mhz;
};

// Allowed range of a power limit; detection never fills it.
struct orvik_power_limits {
    bool supported;
    uint64_t min;
    uint64_t max;
};

struct orvik_profile_support {
    bool base;
    bool power_saving;
};

// Result of one detection. Paths are the kernel's own paths (without the
// test root prefix of the kernel seam).
struct orvik_control_info {
    orvik_driver driver;
    orvik_frequency_limits frequency;
    orvik_power_limits power;
    orvik_profile_support profiles;
    uint32_t current_min;
    uint32_t current_max;
    bool approved;
    bool frequency_writable;
    bool power_limit_present;
    bool power_limit_writable;
    uint64_t power_limit_uw;
    bool profile_writable;
    char current_profile[32];
    char frequency_dir[ORVIK_PATH_MAX];
    char power_limit_file[ORVIK_PATH_MAX];
};

// Inspects the Intel GPU at pci_address (DDDD:BB:SS.F, hexadecimal digits of
// either case). True when the device exists, is made by Intel and is bound
// to i915 or xe; the capabilities found are then in out. False otherwise,
// with out cleared. Reads sysfs only and allocates nothing.
bool orvik_control_detect(const char *pci_address, orvik_control_info *out);

typedef int32_t orvik_control_result;
enum : orvik_control_result {
    ORVIK_CONTROL_OK = 0,
    ORVIK_CONTROL_UNSUPPORTED = 1,
    ORVIK_CONTROL_INVALID_LIMITS = 2,
    ORVIK_CONTROL_OUT_OF_RANGE = 3,
    ORVIK_CONTROL_INVALID_ORDER = 4,
    ORVIK_CONTROL_INVALID_PROFILE = 5,
};

// Pure rules; every pointer may be absent.
orvik_control_result orvik_control_validate_frequency(const orvik_frequency_limits *limits, uint32_t min,
                                                      uint32_t max);
orvik_control_result orvik_control_validate_power(const orvik_power_limits *limits, uint64_t value);
orvik_control_result orvik_control_validate_profile(const orvik_profile_support *profiles, const char *name);
// Fixed upper-case word of a result; "UNKNOWN" outside the known codes.
const char *orvik_control_result_text(orvik_control_result result);

}  // extern "C"
