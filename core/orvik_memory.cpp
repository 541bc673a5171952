#include "orvik_monitor.h"

namespace {
int reset(const orvik_gpu *gpu, orvik_sample *sample)
{
    if (!gpu || !sample)
        return 0;
    sample->vram_total = sample->vram_used = sample->vram_free = sample->vram_visible = {0, ORVIK_STATE_UNAVAILABLE};
    sample->vram_percent = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    return 0;
}
}  // namespace

// Placeholders until the memory readers land.
int orvik_i915_read_memory(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
int orvik_xe_read_memory(const orvik_gpu *gpu, orvik_sample *sample) { return reset(gpu, sample); }
