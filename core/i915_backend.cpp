#include "orvik_monitor.h"

const orvik_backend orvik_i915_backend = {
    "Intel i915 Backend",
    ORVIK_DRIVER_I915,
    orvik_read_sensors,
    orvik_i915_read_frequencies,
    orvik_i915_read_memory,
    orvik_i915_read_engines,
    orvik_read_gts,
};
