#include "orvik_monitor.h"

#include <cstring>

void orvik_monitor_init(orvik_sample *sample)
{
    if (sample)
        memset(sample, 0, sizeof *sample);
}

orvik_reading orvik_value(double value)
{
    return {value, ORVIK_STATE_VALID};
}

orvik_reading orvik_unavailable(orvik_state state)
{
    return {0.0, state};
}

const char *orvik_state_name(orvik_state state)
{
    switch (state) {
    case ORVIK_STATE_VALID:
        return "valid";
    case ORVIK_STATE_PERMISSION_DENIED:
        return "permission denied";
    case ORVIK_STATE_UNSUPPORTED:
        return "unsupported";
    case ORVIK_STATE_ERROR:
        return "error";
    default:
        return "unavailable";
    }
}

const char *orvik_driver_name(orvik_driver driver)
{
    switch (driver) {
    case ORVIK_DRIVER_I915:
        return "i915";
    case ORVIK_DRIVER_XE:
        return "xe";
    default:
        return "unknown";
    }
}

const orvik_backend *orvik_backend_get(orvik_driver driver)
{
    switch (driver) {
    case ORVIK_DRIVER_I915:
        return &orvik_i915_backend;
    case ORVIK_DRIVER_XE:
        return &orvik_xe_backend;
    default:
        return nullptr;
    }
}
