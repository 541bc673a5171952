// Rules that decide whether a requested setting fits what detection
// reported. Each rule stops at its first failing test; the order of the
// tests decides which code a request with several faults gets.
#include "orvik_control.h"

#include <cstring>

orvik_control_result orvik_control_validate_frequency(const orvik_frequency_limits *limits, uint32_t min,
                                                      uint32_t max)
{
    if (!limits || !limits->supported)
        return ORVIK_CONTROL_UNSUPPORTED;
    if (limits->min_mhz == 0 || limits->max_mhz < limits->min_mhz)
        return ORVIK_CONTROL_INVALID_LIMITS;
    if (min > limits->max_mhz || min < limits->min_mhz || max < limits->min_mhz || max > limits->max_mhz)
        return ORVIK_CONTROL_OUT_OF_RANGE;
    if (max < min)
        return ORVIK_CONTROL_INVALID_ORDER;
    return ORVIK_CONTROL_OK;
}

orvik_control_result orvik_control_validate_power(const orvik_power_limits *limits, uint64_t value)
{
    if (!limits || !limits->supported)
        return ORVIK_CONTROL_UNSUPPORTED;
    if (limits->min == 0 || limits->max < limits->min)
        return ORVIK_CONTROL_INVALID_LIMITS;
    if (value < limits->min || value > limits->max)
        return ORVIK_CONTROL_OUT_OF_RANGE;
    return ORVIK_CONTROL_OK;
}

orvik_control_result orvik_control_validate_profile(const orvik_profile_support *profiles, const char *name)
{
    if (!profiles || (!profiles->base && !profiles->power_saving))
        return ORVIK_CONTROL_UNSUPPORTED;
    if (!name)
        return ORVIK_CONTROL_INVALID_PROFILE;
    if (strcmp(name, "base") == 0)
        return profiles->base ? ORVIK_CONTROL_OK : ORVIK_CONTROL_UNSUPPORTED;
    if (strcmp(name, "power_saving") == 0)
        return profiles->power_saving ? ORVIK_CONTROL_OK : ORVIK_CONTROL_UNSUPPORTED;
    return ORVIK_CONTROL_INVALID_PROFILE;
}

const char *orvik_control_result_text(orvik_control_result result)
{
    switch (result) {
    case ORVIK_CONTROL_OK:
        return "OK";
    case ORVIK_CONTROL_UNSUPPORTED:
        return "UNSUPPORTED";
    case ORVIK_CONTROL_INVALID_LIMITS:
        return "INVALID_LIMITS";
    case ORVIK_CONTROL_OUT_OF_RANGE:
        return "OUT_OF_RANGE";
    case ORVIK_CONTROL_INVALID_ORDER:
        return "INVALID_ORDER";
    case ORVIK_CONTROL_INVALID_PROFILE:
        return "INVALID_PROFILE";
    default:
        return "UNKNOWN";
    }
}
