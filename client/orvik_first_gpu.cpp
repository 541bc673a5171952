// The GPU the window opens on.
#include "orvik_first_gpu.h"

#include "orvik_runtime_pm.h"

#include <cstring>
#include <memory>

void orvik_gpu_activity_read(const orvik_gpu *gpu, orvik_gpu_activity *activity)
{
    *activity = {};
    // runtime_status first: its read never resumes the device, while a GT's
    // clock file does (xe_gt_freq.c act_freq_show takes xe_pm_runtime_get).
    orvik_runtime_pm pm;
    orvik_read_runtime_pm(gpu, &pm);
    if (orvik_runtime_pm_asleep(&pm)) {
        activity->asleep = true;
        return;
    }
    const orvik_backend *backend = orvik_backend_get(gpu->driver);
    if (!backend || !backend->read_gts)
        return;
    // Once, at the window's start: not a sampling path.
    auto sample = std::make_unique<orvik_sample>();
    orvik_monitor_init(sample.get());
    auto history = std::make_unique<orvik_gt_history>();
    orvik_gt_history_init(history.get());
    backend->read_gts(history.get(), gpu, sample.get());
    const size_t count = sample->gt_count < ORVIK_MAX_GTS ? sample->gt_count : ORVIK_MAX_GTS;
    for (size_t g = 0; g < count; ++g) {
        const orvik_gt &gt = sample->gts[g];
        // The actual clock reads 0 while the GT sleeps (xe_guc_pc.c
        // xe_guc_pc_get_act_freq: "When in RC6, actual frequency reported
        // will be 0"; i915's intel_rps_read_actual_frequency reads 0 without
        // a wakeref in use). A clock read just as the GT woke for the read
        // itself is told apart by xe's idle_status (xe_gt_idle.c
        // idle_status_show), which says "gt-c6" then.
        const bool clocked = gt.actual_frequency.state == ORVIK_STATE_VALID && gt.actual_frequency.value > 0;
        const bool in_c6 = gt.c6.state == ORVIK_STATE_VALID && gt.c6.value != 0;
        if (clocked && !in_c6)
            activity->at_work = true;
    }
}

orvik_first_gpu orvik_first_gpu_choose(const orvik_gpu_list *gpus, const orvik_gpu_activity *activity)
{
    const size_t count = gpus->count < ORVIK_MAX_GPUS ? gpus->count : ORVIK_MAX_GPUS;
    if (count <= 1)
        return {0, orvik_first_reason::only};
    auto own = [&](size_t i) { return strcmp(gpus->gpus[i].pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) != 0; };
    for (size_t i = 0; i < count; ++i)
        if (own(i) && !activity[i].asleep && activity[i].at_work)
            return {static_cast<uint32_t>(i), orvik_first_reason::at_work};
    for (size_t i = 0; i < count; ++i)
        if (own(i) && !activity[i].asleep)
            return {static_cast<uint32_t>(i), orvik_first_reason::none_at_work};
    // Only one GPU sits at the integrated GPU's address: another is a card.
    for (size_t i = 0; i < count; ++i)
        if (own(i))
            return {static_cast<uint32_t>(i), orvik_first_reason::all_asleep};
    return {0, orvik_first_reason::only};
}
