// The kernel matrix: each release's GPU as that release lays it out. What
// each knob rests on is in README-matrix.md beside this file.
#include "real.h"
#include "sim.h"

#include <utility>

namespace sim {

namespace {

struct Entry {
    const char *name;
    const char *driver;
    Release release;
    bool pmu;  // the driver registers a PMU for the GPU
    // The captured Arc A380 on i915 (real.h) instead of the integrated GPU,
    // without the hwmon directory that i915 registers from 6.2 on
    // (i915_hwmon.c is new in 6.2).
    bool discrete_without_hwmon = false;
};

// xe_pmu.c is new in 6.14 (format event and gt, gt-c6-residency);
// engine-active-ticks and engine-total-ticks with engine_class and
// engine_instance follow in 6.15, format/function in 6.16. xe_drm_client.c
// writes drm-cycles-* and drm-total-cycles-* from 6.11. The memory query
// shows used to every caller from the 2025 change on (drm-tip here; the
// stable kernels from 6.8 on took it later, in their point releases). i915
// has had its engine PMU since 4.16 and drm-engine-* in fdinfo since 5.19,
// so the three i915 releases read alike for these readings.
const Entry ENTRIES[] = {
    {"i915-6.1", "i915", {"i915-6.1", XePmu::none, false, false}, true},
    {"i915-6.1-dg2", "i915", {"i915-6.1-dg2", XePmu::none, false, false}, true, true},
    {"i915-6.8", "i915", {"i915-6.8", XePmu::none, false, false}, true},
    {"i915-6.12", "i915", {"i915-6.12", XePmu::none, false, false}, true},
    {"xe-6.8", "xe", {"xe-6.8", XePmu::none, false, false}, false},
    {"xe-6.12", "xe", {"xe-6.12", XePmu::none, true, false}, false},
    {"xe-6.15", "xe", {"xe-6.15", XePmu::engines, true, false}, true},
    {"xe-6.16", "xe", {"xe-6.16", XePmu::functions, true, false}, true},
    {"xe-tip", "xe", {"xe-tip", XePmu::functions, true, true}, true},
};

}  // namespace

std::vector<std::string> matrix_releases()
{
    std::vector<std::string> names;
    for (const Entry &entry : ENTRIES)
        names.emplace_back(entry.name);
    return names;
}

bool release_gpu(const std::string &name, std::string card, std::string pci, int render_minor, Gpu *out)
{
    for (const Entry &entry : ENTRIES) {
        if (name != entry.name)
            continue;
        const bool xe = std::string(entry.driver) == "xe";
        Gpu gpu;
        if (entry.discrete_without_hwmon) {
            // The capture keeps its own address.
            if (!real_gpu("a380-i915", card, render_minor, &gpu))
                return false;
            std::erase_if(gpu.device_files, [](const File &file) { return file.path.rfind("hwmon/", 0) == 0; });
            gpu.watts = 0;
        } else {
            gpu = xe ? arc_a380(std::move(card), std::move(pci), render_minor)
                     : i915_igpu(std::move(card), std::move(pci), render_minor);
        }
        gpu.release = entry.release;
        if (!entry.pmu)
            gpu.pmu_type = 0;
        *out = std::move(gpu);
        return true;
    }
    return false;
}

}  // namespace sim
