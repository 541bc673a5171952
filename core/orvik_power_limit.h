// Where a GPU's sustained power limit is: one rule for the monitoring
// readings (orvik_sensors.cpp) and the control detection (the performance
// page, and the file a write of the limit would use).
//
// The hwmon directory is the first one below the device, in byte order of
// the names, whose "name" is the driver's ("i915", "xe"); in it, the limit
// is the first of the files below that exists. i915 has one channel. xe
// publishes the package limit on channel 2 (power2_max on an Arc A380) and
// some cards only a card limit on channel 1 (power1_cap on a B580 with 6.1x
// kernels). A "crit" limit is no sustained limit and never taken.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>

struct orvik_power_limit_files {
    const char *const *names;
    size_t count;
};

inline constexpr const char *ORVIK_I915_POWER_LIMIT_FILES[] = {"power1_max", "power1_cap"};
inline constexpr const char *ORVIK_XE_POWER_LIMIT_FILES[] = {"power2_max", "power2_cap", "power1_max", "power1_cap"};

// The kernel's ABI: a limit file reading 0 is a disabled limit, no limit of
// 0 W. The monitoring readings make it no value (unsupported, flagged
// disabled) and the performance page says "Disabled".
inline bool orvik_power_limit_disabled(double value)
{
    return value == 0;
}

// The candidates of a driver, in order; none for an unknown driver.
inline orvik_power_limit_files orvik_power_limit_candidates(orvik_driver driver)
{
    if (driver == ORVIK_DRIVER_I915)
        return {ORVIK_I915_POWER_LIMIT_FILES, sizeof ORVIK_I915_POWER_LIMIT_FILES / sizeof *ORVIK_I915_POWER_LIMIT_FILES};
    if (driver == ORVIK_DRIVER_XE)
        return {ORVIK_XE_POWER_LIMIT_FILES, sizeof ORVIK_XE_POWER_LIMIT_FILES / sizeof *ORVIK_XE_POWER_LIMIT_FILES};
    return {nullptr, 0};
}
