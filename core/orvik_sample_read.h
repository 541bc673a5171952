// One sample of a GPU, assembled the same way by every program that reads
// one (the window's session, the helper, the exporter): the power state
// first, then the sensors, the first GT's clocks, every GT, graphics
// memory, the engines and the CPU's energy counters, in that order. What a
// program reads, and its own way of a reading, is its plan; what it keeps
// from one reading to the next is its state.
#pragma once

#include "orvik_monitor.h"
#include "orvik_runtime_pm.h"

#include <cstdint>

extern "C" {

// The readings of a plan.
enum : uint32_t {
    ORVIK_READ_SENSORS = 1u << 0,      // hwmon
    ORVIK_READ_FREQUENCIES = 1u << 1,  // the first GT's clocks
    ORVIK_READ_GTS = 1u << 2,          // every GT (needs the state's GT history)
    ORVIK_READ_MEMORY = 1u << 3,       // graphics memory (needs a render node)
    ORVIK_READ_ENGINES = 1u << 4,      // engines and SR-IOV functions (needs the state's counters)
    // The CPU's energy counters through the state's counters; without
    // them, their readings as a program without the privilege has them
    // (orvik_rapl_without_counters).
    ORVIK_READ_RAPL = 1u << 5,
};

// A program's own way of one reading, in place of the core's: data is the
// state's owner; backend is null where the GPU's driver has none.
typedef void (*orvik_sample_hook)(void *data, const orvik_backend *backend, const orvik_gpu *gpu,
                                  orvik_sample *sample);
// Graphics memory, engines and the CPU's energy from elsewhere (the
// window's helper): true when the hook answered for them, so that none of
// the three is read here.
typedef bool (*orvik_privileged_hook)(void *data, const orvik_gpu *gpu, orvik_sample *sample);

struct orvik_sample_plan {
    uint32_t readings;  // ORVIK_READ_* bits
    // How long a kept hwmon layout or clock place holds (see the state).
    uint64_t kept_max_age_ns;
    // Null: the backend's (or the core's) reader.
    orvik_sample_hook memory;
    orvik_sample_hook engines;
    orvik_sample_hook rapl;
    orvik_privileged_hook privileged;
};

// What the program keeps for one GPU between readings; any pointer may be
// null (no GT history: no GT reading; no engine counters: no engine
// reading; no hwmon layout or clock place: the directories are looked up
// at every reading).
struct orvik_sample_state {
    // Where the power state read goes; null: nowhere.
    orvik_runtime_pm *runtime_pm;
    orvik_gt_history *gts;
    orvik_engine_counters *engines;
    orvik_rapl_counters *rapl;
    orvik_hwmon_layout *hwmon;
    orvik_clock_place *clocks;
    // 1: a runtime-suspended card is read all the same (a user asked to).
    int32_t wake;
    void *owner;  // handed to the plan's hooks
};

typedef int32_t orvik_sample_outcome;
enum : orvik_sample_outcome {
    ORVIK_SAMPLE_READ = 0,
    // The card is runtime suspended: nothing of it was read, as every
    // reading of it but its power state would wake it (docs/runtime-pm.md);
    // only the CPU's energy counters, which are the package's, where the
    // plan counts them.
    ORVIK_SAMPLE_ASLEEP = 1,
};

// Clears out and reads the plan's readings of gpu into it. backend may be
// null: then only the power state and the CPU's energy.
orvik_sample_outcome orvik_read_sample(const orvik_sample_plan *plan, orvik_sample_state *state,
                                       const orvik_gpu *gpu, const orvik_backend *backend, orvik_sample *out);

}  // extern "C"
