// What orvik-exporter reads: the GPUs, each one's sample with every GT,
// and what must persist between readings: the engine counters of each GPU
// and the CPU's energy counters of the integrated GPU (open from the first
// reading on), the GTs' previous idle counters and the count of readings
// that failed. A GPU that is gone at a reading is forgotten and its
// counters are closed. Not thread-safe, like the core it drives.
//
// What changes only with the device is looked up once per device and kept
// until the device changes: a reading lists /sys/class/drm and checks each
// card's entry (its inode: sysfs numbers every node it makes anew, so a
// card removed and added again, or bound again, is another entry) and each
// GPU's device and driver links, and detects in full at once when a card
// came, went or changed. A GPU's name (libpci's database, read once per
// device), where its PCIe link is read, whether it has SR-IOV, the files
// and labels of its hwmon directory and where its clocks are stay with the
// card entry. What neither the entry nor the links tell is looked up again
// at the latest every ORVIK_EXPORTER_DEVICE_PERIOD_NS. Every value is read
// at every reading.
#pragma once

#include "orvik_card_info.h"
#include "orvik_health.h"
#include "orvik_engine_load.h"
#include "orvik_monitor.h"
#include "orvik_runtime_pm.h"
#include "orvik_sriov.h"

#include <cstddef>
#include <cstdint>

// The readings of a GPU whose state the page tells, in page order. A
// failure (state error) is counted, and so is a reading that was read before
// and is refused now (a file turned unreadable); a reading the GPU does not
// have, or may never be read, is shown as missing. Every reading the GPU
// publishes has its count from the first reading on, 0 until one fails, so
// that a rate over it sees the first failure.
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

// The engine counters, the SR-IOV functions' counters and the graphics
// memory figures are held as long: the kernel gives them only to privileged
// processes (CAP_PERFMON for the perf counters; the memory query's usage
// figures on i915), and a fast reader of busy time or memory use learns what
// another user's programs do on the GPU. Anyone who can connect to the
// exporter gets them, on loopback every local user.
inline constexpr uint64_t ORVIK_EXPORTER_PRIVILEGED_PERIOD_NS = ORVIK_EXPORTER_RAPL_PERIOD_NS;

// How often at least what changes only with the device is looked up in
// full although its card entry stayed the same (see above): a safety net,
// ten minutes, so that at a scrape every 15 to 60 s it costs next to
// nothing.
inline constexpr uint64_t ORVIK_EXPORTER_DEVICE_PERIOD_NS = 600000000000ULL;

// What tells one card entry of /sys/class/drm from another made anew under
// the same name: its inode number. Not its times: sysfs sets them when the
// inode is made in memory (fs/kernfs/inode.c, set_default_inode_attr), and
// an inode the kernel evicted and made again would look like a new card.
struct orvik_exporter_card_identity {
    uint64_t device;
    uint64_t inode;
};

// Devices bound without a DRM card that the collector tells.
inline constexpr size_t ORVIK_EXPORTER_MAX_CARDLESS = 8;

// The card entries of /sys/class/drm the collector remembers ("card0"...).
inline constexpr size_t ORVIK_EXPORTER_MAX_CARDS = 64;

// The counts of one GT, found by its tile and number.
struct orvik_exporter_gt_errors {
    uint32_t tile;
    uint32_t id;
    uint64_t errors[ORVIK_EXPORTER_GT_READINGS];
    // Bit 1 << reading: the GT publishes it (its count is shown); it was
    // read at least once.
    uint32_t published;
    uint32_t readable;
    // The readings that failed at the last reading, one bit each.
    uint32_t failing;
};

struct orvik_exporter_gpu {
    bool in_use;
    orvik_gpu gpu;
    // The PCI device's runtime PM at this reading, read before anything
    // else. While it sleeps (and wake_suspended is off) nothing of it is
    // read: sample stays cleared and asleep is set.
    orvik_runtime_pm runtime_pm;
    bool asleep;
    // The idle xe card's engine counters were closed at a reading so that
    // it could sleep, when its runtime_suspended_time stood at
    // released_suspended_s; idle_keeps_awake: it did not sleep after all
    // (something else holds it awake), so its counters stay open until it
    // is seen asleep.
    bool released;
    double released_suspended_s;
    bool idle_keeps_awake;
    orvik_sample sample;
    orvik_engine_counters counters;
    orvik_rapl_counters rapl;
    orvik_gt_history gt_history;
    // The hwmon directory's layout, found anew when it went away, with
    // another card entry (a new slot) and at the latest every
    // ORVIK_EXPORTER_DEVICE_PERIOD_NS.
    orvik_hwmon_layout hwmon;
    // Where the xe clocks are read, found anew as often.
    orvik_clock_place clocks;
    // The GPU's SR-IOV side at the last reading: VF counts and addresses.
    orvik_sriov_info sriov;
    // The card's PCIe link at the last reading.
    orvik_pci_link link;
    // The firmware versions (only the firmware part of the record is
    // filled) and the VRAM BAR, read when the device is looked up in full:
    // they change only with the device.
    orvik_card_info firmware;
    orvik_vram_bar bar;
    // xe's survivability mode at this reading (it comes at runtime).
    orvik_survivability survivability;
    // The wedged uevents of the card since the GPU appeared, and the
    // recovery the last one asked for ("rebind", "bus-reset,...";
    // "none" when the driver recovered on its own); wedged until the card
    // comes again (a rebind makes it anew).
    uint64_t wedged_events;
    char wedged_recovery[64];
    bool wedged;
    // When the link's port and the SR-IOV side were last looked up in full
    // (the kernel seam's monotonic clock); device_known is false until then.
    bool device_known;
    uint64_t device_ns;
    // The card entry the slot's readings belong to: another entry at the
    // same address and driver is another device, read afresh.
    orvik_exporter_card_identity identity;
    // Readings that failed since the GPU appeared, by reading.
    uint64_t errors[ORVIK_EXPORTER_READINGS];
    // Bit 1 << reading: the GPU publishes it (its count is shown, also at
    // 0); it was read at least once since the GPU appeared.
    uint32_t published;
    uint32_t readable;
    orvik_exporter_gt_errors gt_errors[ORVIK_MAX_GTS];
    size_t gt_error_count;
    // Readings that failed at the last reading: how many, and which (one
    // bit per orvik_exporter_reading).
    uint32_t failed;
    uint64_t failing;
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
    // The last reading of the engine and functions' counters and of the
    // graphics memory, and when each was taken (the seam's clock).
    bool have_engines, have_memory;
    uint64_t engines_ns, memory_ns;
    orvik_engine engines[ORVIK_MAX_ENGINES];
    size_t engine_count;
    orvik_function_busy functions[ORVIK_MAX_FUNCTIONS];
    size_t function_count;
    orvik_size_reading vram_total, vram_used, vram_free, vram_visible;
    orvik_reading vram_percent;
};

// Chooses the backend of a driver; the simulated builds and tests take
// operations away through it.
typedef const orvik_backend *(*orvik_exporter_backend_lookup)(orvik_driver driver);

// Told when a reading of a GPU (of one of its GTs when gt is not null)
// starts failing and when it reads again, once each and not at every
// reading: the server logs a line for each.
typedef void (*orvik_exporter_failure_hook)(void *data, const orvik_exporter_gpu *gpu, const orvik_gt *gt,
                                            const char *reading, bool failing);

struct orvik_exporter_collector {
    // Whether the perf counters, the engine counters and the CPU's energy
    // counters, are opened and read (not for a single page: they count
    // from the moment they are opened).
    bool engines;
    // Whether the CPU package's energy is read and shown (on by default).
    bool package_energy;
    // Whether a runtime-suspended GPU is read all the same, which resumes
    // it (off by default: its readings are left out).
    bool wake_suspended;
    // Whether an idle xe card keeps its engine counters open (--json, whose
    // every line has the load); off by default: an open xe counter keeps
    // the card awake, so an idle card's are closed after the reading.
    bool keep_idle_counters;
    // How often at most the CPU's energy counters are read
    // (ORVIK_EXPORTER_RAPL_PERIOD_NS by default; 0 at every reading, for
    // --json, whose reader is the one who could read the counters anyway).
    uint64_t rapl_period_ns;
    // The same for the engine and functions' counters and the graphics
    // memory (ORVIK_EXPORTER_PRIVILEGED_PERIOD_NS by default).
    uint64_t privileged_period_ns;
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
    orvik_exporter_card_identity identities[ORVIK_EXPORTER_MAX_CARDS];
    size_t card_count;
    // Full detections so far (tests tell a reuse from a detection by it),
    // and names looked up in libpci's database.
    uint64_t detections;
    // The devices bound to xe or i915 without a DRM card (boot
    // survivability mode) at the last full detection, with their state.
    orvik_cardless_device cardless[ORVIK_EXPORTER_MAX_CARDLESS];
    orvik_survivability cardless_survivability[ORVIK_EXPORTER_MAX_CARDLESS];
    size_t cardless_count;
    // The DRM uevent monitor (orvik_uevent_monitor_open at the first
    // reading; null where there is none): drained at every reading, which
    // counts wedged events and detects in full when a card came or went.
    struct orvik_uevent_monitor *uevents;
    bool uevents_tried;
    uint64_t name_lookups;
    // Null for none (the init leaves it as it was).
    orvik_exporter_failure_hook on_failure;
    void *on_failure_data;
};

// The collector serves one reading at a time: a caller that reads from
// several threads serialises orvik_exporter_collect and the page written
// from its result, so that nothing here takes a lock of its own.
//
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
