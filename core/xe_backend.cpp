#include "orvik_monitor.h"

const orvik_backend orvik_xe_backend = {
    "Intel Xe Backend",
    ORVIK_DRIVER_XE,
    orvik_read_sensors,
    orvik_xe_read_frequencies,
    orvik_xe_read_memory,
    orvik_xe_read_engines,
    orvik_read_gts,
};
