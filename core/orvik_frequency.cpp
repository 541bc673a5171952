#include "orvik_monitor.h"

namespace {
int reset(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->actual_frequency = sample->requested_frequency = sample->min_frequency = sample->max_frequency =
        sample->boost_frequency = sample->throttle = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    return 0;
}
}  // namespace

// Placeholders until the clock readers land.
int orvik_i915_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
int orvik_xe_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
