#include "orvik_sample_read.h"

namespace {

bool reads(const orvik_sample_plan &plan, uint32_t reading)
{
    return (plan.readings & reading) != 0;
}

void read_rapl(const orvik_sample_plan &plan, orvik_sample_state &state, const orvik_gpu *gpu,
               const orvik_backend *backend, orvik_sample *out)
{
    if (plan.rapl)
        plan.rapl(state.owner, backend, gpu, out);
    else if (state.rapl)
        orvik_read_rapl(state.rapl, gpu, out);
    else
        orvik_rapl_without_counters(gpu, out);
}

// The readers that keep what changes only with the device do so only for
// the core's own readers: a backend of a test has its own.
void read_clocks_and_sensors(const orvik_sample_plan &plan, orvik_sample_state &state, const orvik_gpu *gpu,
                             const orvik_backend &backend, orvik_sample *out)
{
    if (reads(plan, ORVIK_READ_SENSORS)) {
        if (state.hwmon && backend.read_sensors == orvik_read_sensors)
            orvik_read_sensors_kept(state.hwmon, plan.kept_max_age_ns, gpu, out);
        else if (backend.read_sensors)
            backend.read_sensors(gpu, out);
    }
    if (reads(plan, ORVIK_READ_FREQUENCIES)) {
        if (state.clocks && backend.read_frequencies == orvik_xe_read_frequencies)
            orvik_xe_read_frequencies_kept(state.clocks, plan.kept_max_age_ns, gpu, out);
        else if (backend.read_frequencies)
            backend.read_frequencies(gpu, out);
    }
    if (reads(plan, ORVIK_READ_GTS) && state.gts && backend.read_gts)
        backend.read_gts(state.gts, gpu, out);
}

void read_privileged(const orvik_sample_plan &plan, orvik_sample_state &state, const orvik_gpu *gpu,
                     const orvik_backend *backend, orvik_sample *out)
{
    if (plan.privileged && plan.privileged(state.owner, gpu, out))
        return;
    // Without a render node there is nothing to ask for graphics memory.
    if (reads(plan, ORVIK_READ_MEMORY) && backend && backend->read_memory && gpu->render_node[0] != '\0') {
        if (plan.memory)
            plan.memory(state.owner, backend, gpu, out);
        else
            backend->read_memory(gpu, out);
    }
    if (reads(plan, ORVIK_READ_ENGINES) && backend && backend->read_engines && state.engines) {
        if (plan.engines)
            plan.engines(state.owner, backend, gpu, out);
        else
            backend->read_engines(state.engines, gpu, out);
    }
    if (reads(plan, ORVIK_READ_RAPL))
        read_rapl(plan, state, gpu, backend, out);
}

}  // namespace

orvik_sample_outcome orvik_read_sample(const orvik_sample_plan *plan, orvik_sample_state *state,
                                       const orvik_gpu *gpu, const orvik_backend *backend, orvik_sample *out)
{
    orvik_monitor_init(out);
    // power/runtime_status first: its read never resumes the device, while
    // hwmon, the GT files, a DRM query and opening an xe perf counter each
    // do (xe_drm_ioctl, xe_pmu_event_init), and a reader every few seconds
    // would keep the card awake for good.
    orvik_runtime_pm pm;
    orvik_runtime_pm &power = state->runtime_pm ? *state->runtime_pm : pm;
    orvik_read_runtime_pm(gpu, &power);
    if (orvik_runtime_pm_asleep(&power) && !state->wake) {
        if (reads(*plan, ORVIK_READ_RAPL) && (plan->rapl || state->rapl))
            read_rapl(*plan, *state, gpu, backend, out);
        return ORVIK_SAMPLE_ASLEEP;
    }
    if (backend)
        read_clocks_and_sensors(*plan, *state, gpu, *backend, out);
    read_privileged(*plan, *state, gpu, backend, out);
    return ORVIK_SAMPLE_READ;
}
