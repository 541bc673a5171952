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
    // Both drivers know at most two tiles of two GTs (a render and a media
    // GT each).
    ORVIK_MAX_GTS = 4,
    // Reason files beyond the known ones that one GT keeps by name.
    ORVIK_MAX_OTHER_THROTTLE_REASONS = 16,
    // Reason files one GT keeps by name: the eight known ones and the others.
    ORVIK_MAX_GT_REASON_FILES = 8 + ORVIK_MAX_OTHER_THROTTLE_REASONS,
    // SR-IOV functions of one GPU that the readers follow: the physical
    // function (0) and its virtual functions (1 to 255). A PF's VFs take
    // the routing IDs after it (First VF Offset, VF Stride), at most the
    // 256 functions of a bus with ARI; xe's PFs have far fewer (their
    // sriov_totalvfs), but no fixed count below that cuts any off.
    ORVIK_MAX_FUNCTIONS = 256,
    // The xe engine classes: rcs, bcs, vcs, vecs, ccs.
    ORVIK_FUNCTION_CLASSES = 5,
    // Temperature channels of one hwmon directory: a B580 on xe has
    // sixteen (pkg, vram, mctrl, pcie and twelve VRAM channels).
    ORVIK_MAX_TEMPERATURES = 32,
    ORVIK_MAX_FANS = 8,
    // Points of a fan's firmware curve: xe publishes pwmN_auto_point1 to
    // pwmN_auto_point10 (MAX_FAN_CONTROL_POINTS in xe_hwmon.c).
    ORVIK_MAX_FAN_POINTS = 10,
};

// What a reading measures, in the sample's units. Each has a range outside
// which no GPU can be (orvik_plausible): a file beyond it is an error of the
// kernel or the firmware, never a value.
typedef int32_t orvik_range_kind;
enum : orvik_range_kind {
    ORVIK_RANGE_TEMPERATURE = 0,  // degrees Celsius, -40 to 150
    ORVIK_RANGE_FAN = 1,          // RPM, 0 to 20000
    ORVIK_RANGE_VOLTAGE = 2,      // volts, 0 to 5
    ORVIK_RANGE_POWER = 3,        // watts, 0 to 2000
    ORVIK_RANGE_FREQUENCY = 4,    // MHz, 0 to 10000
    ORVIK_RANGE_CURRENT = 5,      // amperes, 0 to 1000
};

// Where the power of a GPU is measured and limited: the whole card (board
// power, xe channel 1 labelled "card", the only channel of i915) or the
// GPU package (xe channel 2 labelled "pkg").
typedef int32_t orvik_power_domain;
enum : orvik_power_domain {
    ORVIK_POWER_CARD = 0,
    ORVIK_POWER_PACKAGE = 1,
    ORVIK_POWER_DOMAINS = 2,
};

// The kinds of power limit hwmon publishes per channel.
typedef int32_t orvik_power_limit_kind;
enum : orvik_power_limit_kind {
    ORVIK_LIMIT_SUSTAINED = 0,         // powerN_max (PL1)
    ORVIK_LIMIT_BURST = 1,             // powerN_cap (PL2)
    ORVIK_LIMIT_CRITICAL = 2,          // powerN_crit, watts
    ORVIK_LIMIT_CRITICAL_CURRENT = 3,  // currN_crit, amperes
    ORVIK_LIMIT_KINDS = 4,
};

// What a GT does: the primary GT renders and computes, the standalone media
// GT of newer GPUs (Meteor Lake, Battlemage) decodes and encodes video.
typedef int32_t orvik_gt_role;
enum : orvik_gt_role {
    ORVIK_GT_ROLE_UNKNOWN = 0,
    ORVIK_GT_ROLE_RENDER = 1,
    ORVIK_GT_ROLE_MEDIA = 2,
};

// The throttle reasons both drivers name alike: the i915 file
// throttle_reason_<key> and the xe file throttle/reason_<key>, with the key
// orvik_throttle_reason_key gives.
typedef int32_t orvik_throttle_reason;
enum : orvik_throttle_reason {
    ORVIK_THROTTLE_PL1 = 0,
    ORVIK_THROTTLE_PL2 = 1,
    ORVIK_THROTTLE_PL4 = 2,
    ORVIK_THROTTLE_THERMAL = 3,
    ORVIK_THROTTLE_PROCHOT = 4,
    ORVIK_THROTTLE_RATL = 5,
    ORVIK_THROTTLE_VR_THERMALERT = 6,
    ORVIK_THROTTLE_VR_TDC = 7,
    ORVIK_THROTTLE_KNOWN_REASONS = 8,
};

struct orvik_reading {
    double value;
    orvik_state state;
};

struct orvik_size_reading {
    uint64_t value;
    orvik_state state;
};

// One temperature channel of the GPU's hwmon directory.
struct orvik_temperature {
    char label[32];    // tempN_label's first word ("pkg", "vram_ch_3"); "tempN" without one
    uint32_t channel;  // N
    orvik_reading value;      // degrees Celsius
    orvik_reading critical;   // tempN_crit
    orvik_reading emergency;  // tempN_emergency
    orvik_reading max;        // tempN_max: xe's package temperature limit (temp2_max)
};

// How the firmware drives a fan, as xe's pwmN_enable says it.
typedef int32_t orvik_fan_mode;
enum : orvik_fan_mode {
    ORVIK_FAN_FULL_SPEED = 0,      // 0: every point of the table at full duty
    ORVIK_FAN_MANUAL = 1,          // 1: the table the user wrote (or one duty, pwmN)
    ORVIK_FAN_FIRMWARE_CURVE = 2,  // 2: the firmware's own (stock) curve
};

// One point of a fan curve: at this temperature, this duty.
struct orvik_fan_point {
    double celsius;
    double duty;  // percent of full speed
};

struct orvik_fan {
    uint32_t channel;     // N of fanN_input
    orvik_reading speed;  // RPM
    orvik_reading max;    // fanN_max, RPM
    orvik_reading share;  // speed in percent of max
    // The fan control state (read only): pwmN as a percent of its 0-255
    // range, and pwmN_enable (an orvik_fan_mode as its value; a value the
    // kernel does not define is an error).
    orvik_reading duty;
    orvik_reading mode;
    // The curve the mode drives the fan by (pwmN_auto_pointM_temp/_pwm, the
    // points before the first (0, 0) end marker); valid with at least one
    // point, unsupported where the kernel publishes none.
    orvik_state curve_state;
    uint32_t curve_count;
    orvik_fan_point curve[ORVIK_MAX_FAN_POINTS];
    // The lowest temperature at which the curve turns the fan: the first
    // point with a duty above 0 after one at 0. Unsupported where the curve
    // never stops the fan or there is no curve.
    orvik_reading start_celsius;
};

// The power readings of one domain. A limit file reading 0 is a disabled
// limit (the kernel's ABI says so): its reading is unsupported and its bit
// in disabled is set, so that nothing shows or exports it as 0 W.
struct orvik_power_channel {
    uint32_t channel;      // hwmon channel N; 0 when the GPU has no such domain
    char label[16];        // the kernel's label ("card", "pkg"), empty without one
    orvik_reading power;   // watts: powerN_input, else from energyN_input
    orvik_reading energy;  // joules: energyN_input
    orvik_reading limits[ORVIK_LIMIT_KINDS];  // watts, or amperes for the current
    uint32_t disabled;     // bit 1 << kind: the limit's file reads 0
    // The time windows the sustained and burst limits average over
    // (powerN_max_interval, powerN_cap_interval), in seconds.
    orvik_reading sustained_window;
    orvik_reading burst_window;
    // The board's rated power (powerN_rated_max, the default TDP) and the
    // highest burst limit the firmware allows (powerN_cap_max), watts. A
    // rated power of 0 is none (the A380 on i915 reads 0).
    orvik_reading rated;
    orvik_reading burst_max;
};

// Every hwmon sensor of a GPU beyond the sample's single readings.
struct orvik_sensors {
    orvik_temperature temperatures[ORVIK_MAX_TEMPERATURES];
    size_t temperature_count;
    // Indexes into temperatures; -1 when the GPU has no such channel. The
    // hottest VRAM channel counts only channels whose value is valid.
    int32_t package_index;            // "pkg"
    int32_t gpu_index;                // the channel of the sample's GPU temperature
    int32_t vram_index;               // "vram"
    int32_t memory_controller_index;  // "mctrl"
    int32_t pcie_index;               // "pcie"
    int32_t vram_hottest_index;       // the hottest "vram_ch_N"
    size_t vram_channel_count;
    orvik_fan fans[ORVIK_MAX_FANS];
    size_t fan_count;
    orvik_power_channel power[ORVIK_POWER_DOMAINS];
    // The domains of the sample's own power and power_limit readings; -1
    // without one. A page that shows those readings leaves the domain's
    // same value out of its list of channels.
    int32_t power_domain;
    int32_t power_limit_domain;
};

// The PCIe link of a GPU's card: the link between the slot and the card's
// own switch when the GPU sits behind one (discrete Arc cards, whose GPU
// function reports a fixed internal 2.5 GT/s x1 link), else the GPU
// function's own link.
struct orvik_pci_link {
    char port[32];  // PCI address of the device whose link this is; empty when unavailable
    int32_t through_switch;  // 1: the card's switch upstream port
    orvik_reading current_speed;  // transfers per second (16 GT/s: 16e9)
    orvik_reading current_width;  // lanes
    orvik_reading max_speed;
    orvik_reading max_width;
    // The GPU function's auto_link_downgrade_status: 1 when the card fell
    // back to a lower generation (root-readable; unsupported without it).
    orvik_reading downgraded;
    // auto_link_downgrade_capable: 1 when the card can fall back to PCIe
    // Gen4 on an unstable Gen5 link (xe on Battlemage; root-readable). Not
    // read while the device sleeps: its read wakes it (xe_device_sysfs.c
    // takes a runtime-PM reference for the register read).
    orvik_reading downgrade_capable;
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

// The integrated GPU always sits at this PCI address, inside the CPU
// package: the package's sensors and energy counters belong to it alone.
constexpr char ORVIK_INTEGRATED_GPU_ADDRESS[] = "0000:00:02.0";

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

// A reason file the kernel publishes that has no orvik_throttle_reason.
struct orvik_throttle_other {
    char name[48];   // the file's name ("reason_psys_pl1")
    int32_t active;  // the file reads non-zero
};

// Why a GT's clock is held down, from the kernel's reason files.
struct orvik_throttle_reasons {
    // Valid when every reason file of the GT was read; unsupported when the
    // GT has none; otherwise the state of the first file that failed.
    orvik_state state;
    uint32_t published;  // bit 1 << reason: the kernel has the reason's file
    uint32_t active;     // bit 1 << reason: the reason holds the clock down now
    size_t other_count;
    orvik_throttle_other others[ORVIK_MAX_OTHER_THROTTLE_REASONS];
};

// One GT of a GPU. GT 0's clocks are also the sample's main clock readings.
struct orvik_gt {
    char name[16];  // the kernel's directory name ("gt1")
    uint32_t tile;  // xe: the tile holding the GT; i915: 0
    uint32_t id;    // N of gtN
    orvik_gt_role role;
    orvik_reading actual_frequency;     // MHz
    orvik_reading requested_frequency;  // MHz
    // Percent of the time since the previous reading the GT spent idle
    // (RC6 on i915, C6 on xe), 0 to 100; derived from idle_residency.
    orvik_reading idle;
    // The kernel's cumulative idle time in seconds (its counter in ms).
    orvik_reading idle_residency;
    // xe: 1 while the GT sleeps in C6, 0 while it is awake (C0).
    orvik_reading c6;
    orvik_throttle_reasons throttle_reasons;
};

// One SR-IOV function's engine load on the host, per engine class: the
// busy share of the class's engines together (percent), and the kernel's
// active and total ticks added up over them.
struct orvik_function_busy {
    uint32_t function;  // 0: the physical function; N: virtual function N
    uint32_t classes;   // bit 1 << class: the GPU has engines of the class
    orvik_reading busy[ORVIK_FUNCTION_CLASSES];
    uint64_t active_ticks[ORVIK_FUNCTION_CLASSES];
    uint64_t total_ticks[ORVIK_FUNCTION_CLASSES];
    // Valid when the ticks above were read; else why not.
    orvik_state counter_state;
};

// Where a sample's engine load comes from (orvik_engine_load.h).
typedef int32_t orvik_engine_source;
enum : orvik_engine_source {
    // The kernel gives no engine counters for this GPU.
    ORVIK_ENGINE_SOURCE_NONE = 0,
    // The driver's PMU: every engine of the GPU (with SR-IOV virtual
    // functions enabled, xe's counters of function 0 count the physical
    // function alone; orvik_sriov.h).
    ORVIK_ENGINE_SOURCE_PMU = 1,
    // fdinfo of the processes the caller may read: their engines' busy
    // share per class; other users' programs are not counted.
    ORVIK_ENGINE_SOURCE_CLIENTS = 2,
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

    // Cumulative counters and readings added to the ones above; GT 0's
    // clocks and the throttle status keep their fields above.
    //
    // The hwmon energy counter (joules) that power is derived from.
    orvik_reading energy;
    // Every GT, in the kernel's order (tile, then GT number).
    orvik_gt gts[ORVIK_MAX_GTS];
    size_t gt_count;
    // The GT directory (as orvik_gt_place names it) that the frequency
    // reader took the main clocks above from, empty when it read none: the
    // GT reader that follows on the same sample takes that GT's clocks from
    // here rather than reading the same two files again.
    char main_clock_gt[32];
    // The CPU package holding an integrated GPU: its temperature from
    // coretemp (degrees Celsius), and from the CPU's energy counters (RAPL)
    // the power of the GPU part and of the whole package in watts with the
    // joules counted since the counters were opened.
    orvik_reading package_temperature;
    orvik_reading rapl_gpu_power;
    orvik_reading rapl_package_power;
    orvik_reading rapl_gpu_energy;
    orvik_reading rapl_package_energy;
    // The SR-IOV functions of a physical function with virtual functions
    // enabled, in function order; none otherwise.
    size_t function_count;
    orvik_function_busy functions[ORVIK_MAX_FUNCTIONS];
    // Every temperature channel, fan and power domain the hwmon directory
    // has (filled by orvik_read_sensors beside the readings above).
    orvik_sensors sensors;
    // Where the engines above come from; set by the program that chose
    // (orvik_engine_source_of), none until then.
    orvik_engine_source engine_source;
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

// Engines of one function that its counter group holds.
enum : size_t { ORVIK_MAX_FUNCTION_ENGINES = 16 };

// Per-function engine counters of one xe physical function (CAP_PERFMON):
// for each enabled function one perf group holding the active and total
// ticks of every engine, opened on the first reading and kept until
// cleanup. A reading for another GPU, or with another number of VFs,
// opens them afresh.
struct orvik_function_group {
    uint32_t function;
    orvik_state open_state;  // why the group is not open; 0 while open
    int32_t leader;          // -1 when not open
    size_t count;            // counters in the group: two per engine
    int32_t descriptors[2 * ORVIK_MAX_FUNCTION_ENGINES];
    uint8_t classes[ORVIK_MAX_FUNCTION_ENGINES];  // engine class per pair
    int32_t have_previous;
    uint64_t previous_active[ORVIK_FUNCTION_CLASSES];
    uint64_t previous_total[ORVIK_FUNCTION_CLASSES];
};

struct orvik_function_counters {
    char pci_address[32];
    // Set by the owner that knows the GPU is no physical function (it has
    // no sriov_totalvfs): the reader then does not look for enabled VFs.
    // Cleanup keeps it; init clears it.
    int32_t no_pf;
    int32_t opened;
    uint32_t classes;
    size_t count;
    orvik_function_group groups[ORVIK_MAX_FUNCTIONS];
};

struct orvik_engine_counters {
    char pci_address[32];
    orvik_driver driver;
    size_t count;
    orvik_engine_counter counters[ORVIK_MAX_ENGINES];
    // The SR-IOV functions' counters of the same GPU (orvik_sriov.h).
    orvik_function_counters functions;
};

// The previous idle counter readings of one GPU's GTs and where the GTs'
// files are, owned by the program that measures it: the idle share compares
// each reading with the one before. A reading for another GPU starts
// afresh.
struct orvik_gt_idle_previous {
    uint32_t tile;
    uint32_t id;
    int32_t have_previous;
    uint64_t residency_ms;
    uint64_t time_ns;  // monotonic time of that reading
};

// Where one GT's files are, as the GT reader found them: kept between
// readings so that a reading opens the GT's files without listing the
// device, tile, GT and throttle directories again.
struct orvik_gt_place {
    // The GT's directory relative to the card (i915: "gt/gt0", or "." on
    // kernels without gt/) or to the PCI device (xe: "tile0/gt1").
    char directory[32];
    char name[16];
    uint32_t tile;
    uint32_t id;
    orvik_gt_role role;
    int32_t files;     // which driver's file names the GT has
    uint32_t present;  // bit per file of those names that existed
    // Links of the directory holding the GT's directory ("gt", "tile0"):
    // one more or less is a GT that came or went. 0: not looked at.
    uint64_t parent_links;
    // The reason files in name order, as the throttle directory held them.
    size_t reason_count;
    char reasons[ORVIK_MAX_GT_REASON_FILES][48];
};

// The GTs of one GPU, found again when the GPU record changes (another
// driver bound, another card) or when a kept directory or file is gone.
struct orvik_gt_layout {
    int32_t found;
    orvik_driver driver;
    char card[32];
    char sysfs_path[512];
    uint64_t base_links;  // links of the card (i915) or PCI device (xe)
    size_t count;
    orvik_gt_place gts[ORVIK_MAX_GTS];
};

struct orvik_gt_history {
    char pci_address[32];
    size_t count;
    orvik_gt_idle_previous gts[ORVIK_MAX_GTS];
    orvik_gt_layout layout;
};

// One CPU energy counter (RAPL, through perf).
struct orvik_energy_counter {
    int32_t descriptor;       // -1 while not open
    orvik_state open_state;   // why it is not open
    double scale;             // joules per count
    int32_t have_previous;
    uint64_t previous_count;
    uint64_t previous_running;  // ns the counter had been running
};

// The CPU energy counters of the package holding an integrated GPU, owned
// by the program that measures it (they need CAP_PERFMON): opened on the
// first reading for the GPU and kept until orvik_rapl_counters_cleanup.
struct orvik_rapl_counters {
    char pci_address[32];
    int32_t opened;  // opening was tried for this GPU
    orvik_energy_counter gpu;
    orvik_energy_counter package;
};

// One reading operation of a backend: 1 when it could read from the GPU's
// kernel interfaces, 0 when not. Advisory; callers look at the states.
typedef int (*orvik_backend_op)(const orvik_gpu *gpu, orvik_sample *sample);
typedef int (*orvik_engine_op)(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);
typedef int (*orvik_gt_op)(orvik_gt_history *history, const orvik_gpu *gpu, orvik_sample *sample);

struct orvik_backend {
    const char *name;
    orvik_driver driver;
    orvik_backend_op read_sensors;
    orvik_backend_op read_frequencies;
    orvik_backend_op read_memory;
    orvik_engine_op read_engines;
    orvik_gt_op read_gts;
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
// "render", "media" and "unknown" for anything else.
const char *orvik_gt_role_name(orvik_gt_role role);
// The key of a known reason's file name ("pl1", "vr_tdc"); null for others.
const char *orvik_throttle_reason_key(orvik_throttle_reason reason);

// The reading itself when it is not valid or its value lies in the
// quantity's range; error otherwise.
orvik_reading orvik_plausible(orvik_range_kind quantity, orvik_reading reading);
// The kernel's labels of the domains, "card" and "pkg"; "unknown" else.
const char *orvik_power_domain_name(orvik_power_domain domain);
// "sustained", "burst", "critical", "critical_current"; "unknown" else.
const char *orvik_power_limit_kind_name(orvik_power_limit_kind kind);
// "full_speed", "manual", "firmware_curve"; "unknown" else.
const char *orvik_fan_mode_name(orvik_fan_mode mode);

// Detection.
int orvik_gpu_detect(orvik_gpu_list *list);
const orvik_gpu *orvik_gpu_find(const orvik_gpu_list *list, const char *pci_address);

// Readers.
int orvik_read_sensors(const orvik_gpu *gpu, orvik_sample *sample);

// What a GPU's hwmon directory holds, kept between readings of the same GPU
// by a reader that reads it often (the exporter): the directory found for
// it (open), its entries and the words of its label files. These change
// only when the driver makes the directory anew. Zero-filled memory is an
// empty layout.
enum : size_t {
    // Entries of one hwmon directory the listing keeps: room for a GPU with
    // every channel (a B580 has about 110).
    ORVIK_HWMON_ENTRIES = 256,
    ORVIK_HWMON_LABELS = 64,
};
struct orvik_hwmon_label {
    char file[64];
    char word[64];  // the first word; empty when the file holds none
    int32_t error;  // the read's errno; 0 when it was read
};
struct orvik_hwmon_layout {
    int32_t kept;  // 1: the fields below describe an open directory
    int32_t fd;
    int32_t complete;  // every entry fitted into names
    int32_t labels_complete;  // every label file is in labels
    orvik_driver driver;
    uint64_t listed_ns;  // the kernel seam's monotonic clock
    char device[512];    // the sysfs_path of the GPU it was found for
    char path[4096];
    size_t name_count;
    char names[ORVIK_HWMON_ENTRIES][64];  // in byte order
    size_t label_count;
    orvik_hwmon_label labels[ORVIK_HWMON_LABELS];
};
// orvik_read_sensors with a kept layout: the directory is found, listed
// and its labels read when the layout is empty, belongs to another GPU, is
// max_age_ns old or more, or when a file it listed could not be found at
// this reading (the directory went away), which makes the reading start
// again with a layout found anew. Every value is read at every reading.
int orvik_read_sensors_kept(orvik_hwmon_layout *layout, uint64_t max_age_ns, const orvik_gpu *gpu,
                            orvik_sample *sample);
// Closes the layout's directory; the layout is empty afterwards.
void orvik_hwmon_layout_cleanup(orvik_hwmon_layout *layout);
// The card's PCIe link (see orvik_pci_link). Returns 1 when the link's
// current speed and width were read.
int orvik_read_pci_link(const orvik_gpu *gpu, orvik_pci_link *link);
// The same from the port an earlier reading of the same GPU found (found
// may be link itself): the port changes only with the device, so the PCI
// hierarchy is not walked again unless the port's link is gone, and the
// port's maximum speed and width, which found holds, are not read again.
// Without a port in found, orvik_read_pci_link.
int orvik_reread_pci_link(const orvik_gpu *gpu, const orvik_pci_link *found, orvik_pci_link *link);
int orvik_i915_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_frequencies(const orvik_gpu *gpu, orvik_sample *sample);
// Where the xe clock reader found the GT it reads the clocks of (the first
// tile*/gt*/freq0 in name order), kept between readings by its owner.
struct orvik_clock_place {
    int32_t found;
    uint64_t found_ns;  // the kernel seam's monotonic clock
    char device[512];   // the sysfs_path of the GPU it was found for
    char gt[32];        // "tile0/gt0", relative to the device
};
// orvik_xe_read_frequencies with a kept place: the device and tile
// directories are listed only when the place is empty, belongs to another
// GPU, is max_age_ns old, or its GT's clocks did not read (then in this
// same reading). Every clock is read at every reading. A null place reads
// as orvik_xe_read_frequencies.
int orvik_xe_read_frequencies_kept(orvik_clock_place *place, uint64_t max_age_ns, const orvik_gpu *gpu,
                                   orvik_sample *sample);
int orvik_i915_read_memory(const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_memory(const orvik_gpu *gpu, orvik_sample *sample);
// The memory readers look up the process's capabilities (/proc/self/status)
// at each reading. A caller reading several GPUs in a row has them looked up
// once with hold: the calling thread's readings after it use the first
// reading's answer until release.
void orvik_memory_permission_hold(void);
void orvik_memory_permission_release(void);
void orvik_engine_counters_init(orvik_engine_counters *counters);
void orvik_engine_counters_cleanup(orvik_engine_counters *counters);
int orvik_i915_read_engines(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);
int orvik_xe_read_engines(orvik_engine_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);
// Whether the kernel publishes engine counters for the GPU: i915's PMU, or
// xe's with its engine-active-ticks event (6.15 on). Only looks at sysfs;
// says nothing of whether the caller may open them.
int orvik_engine_pmu_published(const orvik_gpu *gpu);

// Every GT of a GPU: clocks, idle share and counter, C6 state and throttle
// reasons (the read_gts operation of both backends). Readable without
// privilege. Returns 1 when the GPU has at least one GT.
void orvik_gt_history_init(orvik_gt_history *history);
int orvik_read_gts(orvik_gt_history *history, const orvik_gpu *gpu, orvik_sample *sample);
// The GPU's GTs as the kernel lists them, with names and roles only (every
// reading unavailable); returns how many of them fit into gts.
size_t orvik_gt_list(const orvik_gpu *gpu, orvik_gt *gts, size_t capacity);

// The CPU package of an integrated GPU: GPU and package power from the
// CPU's energy counters through perf (needs CAP_PERFMON). Only the GPU at
// 0000:00:02.0 sits in the CPU package; every other GPU gets unsupported.
void orvik_rapl_counters_init(orvik_rapl_counters *counters);
void orvik_rapl_counters_cleanup(orvik_rapl_counters *counters);
int orvik_read_rapl(orvik_rapl_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);
// For a program that does not open the counters: the four readings are
// unsupported where the machine has no such counter for the GPU and
// permission denied where it has one, never a number.
void orvik_rapl_without_counters(const orvik_gpu *gpu, orvik_sample *sample);

}  // extern "C"
