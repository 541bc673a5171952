#include "orvik_engine_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The PMU's engine names by class, for the engines written from the
// clients' load; "other" (xe's GSC) has no PMU name and no row.
constexpr const char *CLASS_ENGINE_NAMES[ORVIK_ENGINE_CLASSES] = {"rcs0-busy", "bcs0-busy", "vcs0-busy",
                                                                  "vecs0-busy", "ccs0-busy", nullptr};

}  // namespace

void orvik_class_load_from_clients(const orvik_client_list *list, orvik_class_load *load)
{
    if (!load)
        return;
    memset(load, 0, sizeof *load);
    for (orvik_reading &busy : load->busy)
        busy = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    if (!list)
        return;
    const size_t count = std::min<size_t>(list->count, ORVIK_MAX_CLIENTS);
    load->clients = count;
    load->hidden = list->hidden;
    load->classes = list->classes;
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < ORVIK_ENGINE_CLASSES; ++c) {
            const orvik_reading &share = list->clients[i].busy[c];
            if (share.state != ORVIK_STATE_VALID)
                continue;
            orvik_reading &sum = load->busy[c];
            const double before = sum.state == ORVIK_STATE_VALID ? sum.value : 0.0;
            // Each share is of the class's whole capacity: together they
            // fill it at most once; more is the readings' skew.
            sum = orvik_value(std::min(before + share.value, 100.0));
        }
}

bool orvik_engines_readable(const orvik_sample *sample)
{
    if (!sample)
        return false;
    const size_t count = std::min<size_t>(sample->engine_count, ORVIK_MAX_ENGINES);
    for (size_t i = 0; i < count; ++i)
        if (sample->engines[i].counter_state != ORVIK_STATE_PERMISSION_DENIED)
            return true;
    return false;
}

orvik_engine_source orvik_engine_source_of(const orvik_sample *sample, const orvik_class_load *load)
{
    if (orvik_engines_readable(sample))
        return ORVIK_ENGINE_SOURCE_PMU;
    if (load && load->classes != 0)
        return ORVIK_ENGINE_SOURCE_CLIENTS;
    // Counters the kernel has but refuses are still the PMU's, shown as
    // refused: the kernel does count.
    return sample && sample->engine_count > 0 ? ORVIK_ENGINE_SOURCE_PMU : ORVIK_ENGINE_SOURCE_NONE;
}

size_t orvik_class_load_as_engines(const orvik_class_load *load, orvik_sample *sample)
{
    if (!load || !sample || orvik_engines_readable(sample))
        return 0;
    size_t written = 0;
    for (size_t c = 0; c < ORVIK_ENGINE_CLASSES && written < ORVIK_MAX_ENGINES; ++c) {
        if (!(load->classes >> c & 1u) || !CLASS_ENGINE_NAMES[c])
            continue;
        orvik_engine &engine = sample->engines[written++];
        memset(&engine, 0, sizeof engine);
        snprintf(engine.name, sizeof engine.name, "%s", CLASS_ENGINE_NAMES[c]);
        engine.busy = load->busy[c];
        // No kernel counter stands behind these shares.
        engine.counter_state = ORVIK_STATE_UNSUPPORTED;
    }
    sample->engine_count = written;
    return written;
}

const char *orvik_engine_source_name(orvik_engine_source source)
{
    switch (source) {
    case ORVIK_ENGINE_SOURCE_PMU:
        return "pmu";
    case ORVIK_ENGINE_SOURCE_CLIENTS:
        return "fdinfo";
    default:
        return "none";
    }
}

// xe: engine-active-ticks in xe_pmu.c from 6.15; drm-cycles-* in
// xe_drm_client.c from 6.11. i915: the engine PMU (i915_pmu.c) from 4.16;
// drm-engine-* in i915_drm_client.c from 5.19.
const char *orvik_engine_pmu_release(orvik_driver driver)
{
    return driver == ORVIK_DRIVER_XE ? "6.15" : driver == ORVIK_DRIVER_I915 ? "4.16" : "";
}

const char *orvik_engine_fdinfo_release(orvik_driver driver)
{
    return driver == ORVIK_DRIVER_XE ? "6.11" : driver == ORVIK_DRIVER_I915 ? "5.19" : "";
}
