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

const char *orvik_gt_role_name(orvik_gt_role role)
{
    switch (role) {
    case ORVIK_GT_ROLE_RENDER:
        return "render";
    case ORVIK_GT_ROLE_MEDIA:
        return "media";
    default:
        return "unknown";
    }
}

const char *orvik_throttle_reason_key(orvik_throttle_reason reason)
{
    static constexpr const char *KEYS[ORVIK_THROTTLE_KNOWN_REASONS] = {
        "pl1", "pl2", "pl4", "thermal", "prochot", "ratl", "vr_thermalert", "vr_tdc",
    };
    if (reason < 0 || reason >= ORVIK_THROTTLE_KNOWN_REASONS)
        return nullptr;
    return KEYS[reason];
}
