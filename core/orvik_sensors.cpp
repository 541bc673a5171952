#include "orvik_monitor.h"

// Placeholder until the hwmon reader lands: every sensor stays unavailable.
int orvik_read_sensors(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->gpu_temperature = sample->vram_temperature = sample->fan1 = sample->fan2 =
        sample->gpu_voltage = sample->power = sample->power_limit = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    return 0;
}
