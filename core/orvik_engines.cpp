#include "orvik_monitor.h"

namespace {
int reset(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->engine_count = 0;
    return 0;
}
}  // namespace

// Placeholders until the engine readers land.
int orvik_i915_read_engines(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
int orvik_xe_read_engines(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
void orvik_engines_cleanup(void) {}
