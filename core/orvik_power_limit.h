// Where a GPU's power limits are: one rule for the monitoring readings
// (orvik_sensors.cpp) and the control detection (the performance page, and
// the file a write of the limit would use).
//
// The hwmon directory is the first one below the device, in byte order of
// the names, whose "name" is the driver's ("i915", "xe"). Only powerN_max is
// the sustained limit (PL1, averaged over powerN_max_interval); powerN_cap
// is the burst limit (PL2, xe_hwmon.c PL2_HWMON_ATTR) and powerN_crit the
// critical one (I1), whatever the card has beside them
// (sysfs-driver-intel-xe-hwmon, sysfs-driver-intel-i915-hwmon). i915 has one
// channel. xe publishes the package limit on channel 2 (power2_max on an Arc
// A380) and some cards only a card burst limit on channel 1 (power1_cap on a
// B580 with 6.15 and later kernels, which xe shows only where the firmware
// enables it: xe_hwmon_power_is_visible).
//
// The monitoring readings' one limit (orvik_gpu_power_limit_watts) is the
// sustained limit: the first file of the sustained candidates that exists,
// none where the card has no powerN_max. The performance page shows the
// first of the display candidates, the sustained limit, else the burst
// limit, and says which it is.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>

struct orvik_power_limit_files {
    const char *const *names;
    size_t count;
};

inline constexpr const char *ORVIK_I915_POWER_LIMIT_FILES[] = {"power1_max", "power1_cap"};
inline constexpr const char *ORVIK_XE_POWER_LIMIT_FILES[] = {"power2_max", "power2_cap", "power1_max", "power1_cap"};
inline constexpr const char *ORVIK_I915_SUSTAINED_LIMIT_FILES[] = {"power1_max"};
inline constexpr const char *ORVIK_XE_SUSTAINED_LIMIT_FILES[] = {"power2_max", "power1_max"};

// The kernel's ABI: a limit file reading 0 is a disabled limit, no limit of
// 0 W. The monitoring readings make it no value (unsupported, flagged
// disabled) and the performance page says "Disabled".
inline bool orvik_power_limit_disabled(double value)
{
    return value == 0;
}

// A limit file name's kind: "_cap" the burst limit, else the sustained one.
inline bool orvik_power_limit_file_is_burst(const char *name)
{
    const char *end = name;
    while (*end)
        ++end;
    return end - name >= 4 && end[-4] == '_' && end[-3] == 'c' && end[-2] == 'a' && end[-1] == 'p';
}

// The sustained limit's candidates of a driver, in order.
inline orvik_power_limit_files orvik_sustained_limit_candidates(orvik_driver driver)
{
    if (driver == ORVIK_DRIVER_I915)
        return {ORVIK_I915_SUSTAINED_LIMIT_FILES, 1};
    if (driver == ORVIK_DRIVER_XE)
        return {ORVIK_XE_SUSTAINED_LIMIT_FILES, 2};
    return {nullptr, 0};
}

// The display candidates of a driver, in order; none for an unknown driver.
inline orvik_power_limit_files orvik_power_limit_candidates(orvik_driver driver)
{
    if (driver == ORVIK_DRIVER_I915)
        return {ORVIK_I915_POWER_LIMIT_FILES, sizeof ORVIK_I915_POWER_LIMIT_FILES / sizeof *ORVIK_I915_POWER_LIMIT_FILES};
    if (driver == ORVIK_DRIVER_XE)
        return {ORVIK_XE_POWER_LIMIT_FILES, sizeof ORVIK_XE_POWER_LIMIT_FILES / sizeof *ORVIK_XE_POWER_LIMIT_FILES};
    return {nullptr, 0};
}
