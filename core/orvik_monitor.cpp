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

orvik_reading orvik_plausible(orvik_range_kind quantity, orvik_reading reading)
{
    struct range {
        double low, high;
    };
    // What no Intel GPU reads: a sensor beyond these lies.
    static constexpr range RANGES[] = {
        {-40.0, 150.0},   // temperature, degrees Celsius
        {0.0, 20000.0},   // fan, RPM
        {0.0, 5.0},       // voltage, volts
        {0.0, 2000.0},    // power, watts
        {0.0, 10000.0},   // frequency, MHz
        {0.0, 1000.0},    // current, amperes
    };
    if (reading.state != ORVIK_STATE_VALID)
        return reading;
    if (quantity < 0 || quantity >= static_cast<orvik_range_kind>(sizeof RANGES / sizeof *RANGES))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    const range &r = RANGES[quantity];
    // Written so that NaN fails too.
    if (!(reading.value >= r.low && reading.value <= r.high))
        return orvik_unavailable(ORVIK_STATE_ERROR);
    return reading;
}

const char *orvik_power_domain_name(orvik_power_domain domain)
{
    switch (domain) {
    case ORVIK_POWER_CARD:
        return "card";
    case ORVIK_POWER_PACKAGE:
        return "pkg";
    default:
        return "unknown";
    }
}

const char *orvik_power_limit_kind_name(orvik_power_limit_kind kind)
{
    static constexpr const char *NAMES[ORVIK_LIMIT_KINDS] = {"sustained", "burst", "critical", "critical_current"};
    return kind >= 0 && kind < ORVIK_LIMIT_KINDS ? NAMES[kind] : "unknown";
}

const char *orvik_fan_mode_name(orvik_fan_mode mode)
{
    static constexpr const char *NAMES[] = {"full_speed", "manual", "firmware_curve"};
    return mode >= ORVIK_FAN_FULL_SPEED && mode <= ORVIK_FAN_FIRMWARE_CURVE ? NAMES[mode] : "unknown";
}
