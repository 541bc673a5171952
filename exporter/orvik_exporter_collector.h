// What orvik-exporter reads: the GPUs, each one's sample with every GT,
// and what must persist between readings: the engine counters of each GPU
// and the CPU's energy counters of the integrated GPU (open from the first
// reading on), the GTs' previous idle counters and the count of readings
// that failed. A GPU that is gone at a reading is forgotten and its
// counters are closed. Not thread-safe, like the core it drives.
//
// What changes only with the device is not looked up at every reading:
// the GPUs are detected in full at most every ORVIK_EXPORTER_DEVICE_PERIOD_NS,
// and in between a reading lists /sys/class/drm and checks each GPU's
// device and driver links, detecting in full at once when a card came,
// went or changed; where each card's PCIe link is read and whether the GPU
// has SR-IOV are looked up again as often, and so are the files and labels
// of its hwmon directory. Every value is read at every reading.
#pragma once

#include "orvik_engine_load.h"
#include "orvik_monitor.h"
#include "orvik_sriov.h"

#include <cstddef>
#include <cstdint>

// The readings of a GPU whose state the page tells, in page order. Only a
// failure (state error) is counted; a reading the GPU does not have, or may
// not be read, is shown as missing.
enum orvik_exporter_reading : int {
    ORVIK_EXPORTER_GPU_TEMPERATURE,
    ORVIK_EXPORTER_VRAM_TEMPERATURE,
    ORVIK_EXPORTER_FAN1,
    ORVIK_EXPORTER_FAN2,
    ORVIK_EXPORTER_GPU_VOLTAGE,
    ORVIK_EXPORTER_POWER,
    ORVIK_EXPORTER_POWER_LIMIT,
    ORVIK_EXPORTER_ENERGY,
    ORVIK_EXPORTER_PACKAGE_TEMPERATURE,
    ORVIK_EXPORTER_MIN_FREQUENCY,
    ORVIK_EXPORTER_MAX_FREQUENCY,
    ORVIK_EXPORTER_BOOST_FREQUENCY,
    ORVIK_EXPORTER_THROTTLE,
    ORVIK_EXPORTER_VRAM_TOTAL,
    ORVIK_EXPORTER_VRAM_USED,
    ORVIK_EXPORTER_VRAM_FREE,
    ORVIK_EXPORTER_VRAM_VISIBLE,
    // The counters that are only read when the collector keeps counters
    // open. The CPU's energy counters of the package (integrated GPU only):
    ORVIK_EXPORTER_RAPL_GPU_ENERGY,
    ORVIK_EXPORTER_RAPL_PACKAGE_ENERGY,
    // One count per engine counter that could not be read; missing when the
    // GPU's engine counters cannot be opened at all.
    ORVIK_EXPORTER_ENGINE,
    ORVIK_EXPORTER_READINGS
};

// The readings of each GT whose state the page tells.
enum orvik_exporter_gt_reading : int {
    ORVIK_EXPORTER_GT_ACTUAL_FREQUENCY,
    ORVIK_EXPORTER_GT_REQUESTED_FREQUENCY,
    ORVIK_EXPORTER_GT_IDLE,
    ORVIK_EXPORTER_GT_THROTTLE_REASONS,
    ORVIK_EXPORTER_GT_READINGS
};

// The CPU's energy counters are read at most this often, whatever the rate
// of scrapes; in between a scrape gets the last reading. Energy read fast
// enough tells what the processor computes (CVE-2020-8694): since 2020 the
// kernel gives the counters only to privileged processes, and the exporter
// holds CAP_PERFMON for its engine counters, so it must not pass the fine
// grain on to everyone who can connect.
inline constexpr uint64_t ORVIK_EXPORTER_RAPL_PERIOD_NS = 1000000000;

// How often at most what changes only with the device is looked up in
// full (see above).
inline constexpr uint64_t ORVIK_EXPORTER_DEVICE_PERIOD_NS = 10000000000ULL;

// The card entries of /sys/class/drm the collector remembers ("card0"...).
inline constexpr size_t ORVIK_EXPORTER_MAX_CARDS = 64;

// The counts of one GT, found by its tile and number.
struct orvik_exporter_gt_errors {
    uint32_t tile;
    uint32_t id;
    uint64_t errors[ORVIK_EXPORTER_GT_READINGS];
};

struct orvik_exporter_gpu {
    bool in_use;
    orvik_gpu gpu;
    orvik_sample sample;
    orvik_engine_counters counters;
    orvik_rapl_counters rapl;
    orvik_gt_history gt_history;
    // The hwmon directory's layout, found anew every
    // ORVIK_EXPORTER_DEVICE_PERIOD_NS or when it went away.
    orvik_hwmon_layout hwmon;
    // Where the xe clocks are read, found anew as often.
    orvik_clock_place clocks;
    // The GPU's SR-IOV side at the last reading: VF counts and addresses.
    orvik_sriov_info sriov;
    // The card's PCIe link at the last reading.
    orvik_pci_link link;
    // When the link's port and the SR-IOV side were last looked up in full
    // (the kernel seam's monotonic clock); device_known is false until then.
    bool device_known;
    uint64_t device_ns;
    // Readings that failed since the GPU appeared, by reading.
    uint64_t errors[ORVIK_EXPORTER_READINGS];
    orvik_exporter_gt_errors gt_errors[ORVIK_MAX_GTS];
    size_t gt_error_count;
    // Readings that failed at the last reading.
    uint32_t failed;
    // Where the engine load came from at the last reading, and, where the
    // kernel has no engine PMU, the load per class of the processes the
    // exporter may read, from their fdinfo (the reader made at the first
    // such reading, kept until the GPU is gone).
    orvik_engine_source engine_source;
    orvik_clients *clients;
    orvik_class_load class_load;
    // The last reading of the CPU's energy counters and its monotonic time.
    bool have_rapl;
    uint64_t rapl_ns;
    orvik_reading rapl_gpu_power, rapl_package_power, rapl_gpu_energy, rapl_package_energy;
};

// Chooses the backend of a driver; the simulated builds and tests take
// operations away through it.
typedef const orvik_backend *(*orvik_exporter_backend_lookup)(orvik_driver driver);

struct orvik_exporter_collector {
    // Whether the perf counters, the engine counters and the CPU's energy
    // counters, are opened and read (not for a single page: they count
    // from the moment they are opened).
    bool engines;
    // Whether the CPU package's energy is read and shown (on by default).
    bool package_energy;
    // How often at most the CPU's energy counters are read
    // (ORVIK_EXPORTER_RAPL_PERIOD_NS by default; 0 at every reading, for
    // --json, whose reader is the one who could read the counters anyway).
    uint64_t rapl_period_ns;
    orvik_exporter_backend_lookup lookup;
    orvik_exporter_gpu slots[ORVIK_MAX_GPUS];
    // One client list for every GPU's fdinfo reading, made at the first.
    orvik_client_list *client_list;
    // The GPUs of the last reading in detection order, as slot indexes.
    size_t order[ORVIK_MAX_GPUS];
    size_t count;
    bool truncated;
    // Monotonic time the last reading took, in nanoseconds.
    uint64_t reading_ns;
    orvik_gpu_list detected;
    // The last full detection: when (the kernel seam's clock) and the card
    // entries of /sys/class/drm then, sorted; detected_known is false
    // before the first and after the cards could not be listed.
    bool detected_known;
    uint64_t detected_ns;
    char cards[ORVIK_EXPORTER_MAX_CARDS][32];
    size_t card_count;
    // Full detections so far (tests tell a reuse from a detection by it).
    uint64_t detections;
};

// A collector before its first reading, in zero-filled memory (calloc, or
// value-initialised) or after orvik_exporter_collector_cleanup. lookup may
// be null for the core's own backends.
void orvik_exporter_collector_init(orvik_exporter_collector *collector, bool engines,
                                   orvik_exporter_backend_lookup lookup);
// Closes every counter; the collector is empty (and zero where it counts)
// afterwards.
void orvik_exporter_collector_cleanup(orvik_exporter_collector *collector);
// Detects the GPUs and reads each one.
void orvik_exporter_collect(orvik_exporter_collector *collector);

// The GPU at position index of the last reading.
const orvik_exporter_gpu *orvik_exporter_collected(const orvik_exporter_collector *collector, size_t index);
// The PCI address of SR-IOV function `function` of a GPU (its own for 0,
// a VF's for N); null for a VF the GPU no longer lists.
const char *orvik_exporter_function_address(const orvik_exporter_gpu *gpu, uint32_t function);

// "fan1", "vram_total", "engine", ...
const char *orvik_exporter_reading_name(int reading);
// "actual_frequency", "requested_frequency", "gt_idle", "throttle_reasons".
const char *orvik_exporter_gt_reading_name(int reading);
// A state's name as a label value or JSON word: "valid", "unavailable",
// "permission_denied", "unsupported", "error".
const char *orvik_exporter_state_name(orvik_state state);
// The state of a reading of a sample. For ORVIK_EXPORTER_ENGINE: valid when
// every counter was read, error when one failed, else the reason why none
// is there (unsupported when the GPU listed no counter).
orvik_state orvik_exporter_reading_state(const orvik_sample *sample, int reading);
// Whether the collector reads the reading at all (the counters only when it
// keeps them open, the package's energy only when asked).
bool orvik_exporter_reads(const orvik_exporter_collector *collector, int reading);
// The state of a reading of a GT.
orvik_state orvik_exporter_gt_reading_state(const orvik_gt *gt, int reading);
// The counts of a GT of the GPU, or null for a GT never read.
const orvik_exporter_gt_errors *orvik_exporter_gt_errors_of(const orvik_exporter_gpu *gpu, const orvik_gt *gt);
