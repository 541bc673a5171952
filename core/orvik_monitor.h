// Orvik monitoring core: the measurement records shared by orvik and
// orvik-monitor-helper, GPU detection and the per-driver readers.
//
// The core never fails a call: every value carries its own state.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// State of one measurement. The numbers travel in the helper protocol.
typedef int32_t orvik_state;
enum : orvik_state {
    ORVIK_STATE_UNAVAILABLE = 0,
    ORVIK_STATE_VALID = 1,
    ORVIK_STATE_PERMISSION_DENIED = 2,
    ORVIK_STATE_UNSUPPORTED = 3,
    ORVIK_STATE_ERROR = 4,
};

typedef int32_t orvik_driver;
enum : orvik_driver {
    ORVIK_DRIVER_UNKNOWN = 0,
    ORVIK_DRIVER_I915 = 1,
    ORVIK_DRIVER_XE = 2,
};

enum : size_t {
    ORVIK_MAX_GPUS = 32,
    ORVIK_MAX_ENGINES = 128,
};

struct orvik_reading {
    double value;
    orvik_state state;
};

struct orvik_size_reading {
    uint64_t value;
    orvik_state state;
};

struct orvik_gpu {
    char name[128];
    char pci_address[32];
    char card[32];
    char render_node[64];
    char sysfs_path[512];
    uint16_t vendor_id;
    uint16_t device_id;
    orvik_driver driver;
};

struct orvik_gpu_list {
    orvik_gpu gpus[ORVIK_MAX_GPUS];
    size_t count;
    int32_t truncated;
};

struct orvik_engine {
    char name[64];
    orvik_reading busy;
    // The kernel's cumulative counters behind busy, as this reading found
    // them: busy nanoseconds on i915 (total_count 0), active and total GPU
    // ticks on xe. They count from the moment the counters were opened.
    // Meaningful only when counter_state is valid: after a full read of an
    // open counter, also on the first reading and when busy is an error.
    uint64_t busy_count;
    uint64_t total_count;
    orvik_state counter_state;
};

struct orvik_sample {
    orvik_reading gpu_temperature;
    orvik_reading vram_temperature;
    orvik_reading fan1;
    orvik_reading fan2;
    orvik_reading gpu_voltage;
    orvik_reading power;
    orvik_reading power_limit;
    orvik_reading actual_frequency;
    orvik_reading requested_frequency;
    orvik_reading min_frequency;
    orvik_reading max_frequency;
    orvik_reading boost_frequency;
    orvik_reading throttle;
    orvik_size_reading vram_total;
    orvik_size_reading vram_used;
    orvik_size_reading vram_free;
    orvik_size_reading vram_visible;
    orvik_reading vram_percent;
    orvik_engine engines[ORVIK_MAX_ENGINES];
    size_t engine_count;
    uint64_t timestamp_ns;
};

// The engine counters of one GPU, owned by the program that measures it:
// opened on the first engine reading, kept between readings (the busy share
// compares each reading with the previous one) and closed by
// orvik_engine_counters_cleanup. A reading for another GPU closes the
// counters of the GPU before. Counters that could not be opened are not
// tried again until cleanup.
struct orvik_engine_counter {
    char name[64];
    int32_t descriptor;      // i915: the busy counter; xe: the group leader (active ticks)
    int32_t member;          // xe: total ticks in the leader's group; -1 otherwise
    orvik_state open_state;  // why the counter is closed; 0 while open
    int32_t have_previous;
    uint64_t previous_busy;  // i915 busy ns, xe active ticks
    uint64_t previous_total; // xe total ticks
    uint64_t previous_enabled;
    uint64_t previous_running;
};

struct orvik_engine_counters {
    char pci_address[32];
    orvik_driver driver;
    size_t count;
    orvik_engine_counter counters[ORVIK_MAX_ENGINES];
};

// One reading operation of a backend: 1 when it could read from the GPU's
// kernel interfaces, 0 when not. Advisory; callers look at the states.
typedef int (*orvik_backend_op)(const orvik_gpu *gpu, orvik_sample *sample);
typedef int (*orvik_engine_op)(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);

struct orvik_backend {
    const char *name;
    orvik_driver driver;
    orvik_backend_op read_sensors;
    orvik_backend_op read_frequencies;
    orvik_backend_op read_memory;
    orvik_engine_op read_engines;
};

extern const orvik_backend orvik_i915_backend;
extern const orvik_backend orvik_xe_backend;

// Records and names.
void orvik_monitor_init(orvik_sample *sample);
orvik_reading orvik_value(double value);
orvik_reading orvik_unavailable(orvik_state state);
const char *orvik_state_name(orvik_state state);
const char *orvik_driver_name(orvik_driver driver);
const orvik_backend *orvik_backend_get(orvik_driver driver);

// Detection.
int orvik_gpu_detect(orvik_gpu_list *list);
const orvik_gpu *orvik_gpu_find(const orvik_gpu_list *list, const char *pci_address);

// Readers.
int orvik_read_sensors(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_i915_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_i915_read_memory(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_memory(const orvik_gpu *gpu, orvik_sample *sample);
void orvik_engine_counters_init(orvik_engine_counters *counters);
void orvik_engine_counters_cleanup(orvik_engine_counters *counters);
int orvik_i915_read_engines(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_engines(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);

}  // extern "C"
