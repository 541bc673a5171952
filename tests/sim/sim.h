// Simulated GPUs for tests, benchmarks and the simulated builds of the
// programs: sysfs and /dev trees written under a private root, laid out as
// the kernel lays them out. Never part of the installed programs.
#pragma once

#include "orvik_monitor.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A private directory standing in for "/". Removed with everything below it.
class Tree {
public:
    Tree();
    ~Tree();
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const std::string &root() const { return root_; }
    // root + an absolute path such as "/sys/class/drm"
    std::string path(std::string_view absolute) const;

    // Writers create missing parent directories. Paths are absolute paths
    // of the simulated machine.
    void mkdir(std::string_view absolute) const;
    void write(std::string_view absolute, std::string_view content, mode_t mode = 0644) const;
    void symlink(std::string_view target, std::string_view absolute) const;
    void remove(std::string_view absolute) const;
    void chmod(std::string_view absolute, mode_t mode) const;

    // Makes this tree the kernel root of the process (orvik_sys_set_root).
    void activate() const;

private:
    std::string root_;
};

// A sysfs attribute: path relative to the directory that holds it.
struct File {
    std::string path;
    std::string content;
    mode_t mode = 0444;
};

// A memory region as the driver's memory query reports it. The i915 answer
// gives size - used as unallocated (wrapping when used > size); the xe
// answer gives used as it is.
struct MemoryRegion {
    uint16_t mem_class = 0;  // 0 system memory, 1 device memory
    uint16_t instance = 0;
    uint64_t size = 0;
    uint64_t used = 0;
    uint64_t cpu_visible = 0;  // 0 on i915: all of it
};

// An event of the i915 PMU; busy is the share of time (0 to 1) in which the
// simulated counter grows.
struct PmuEvent {
    std::string name;
    uint64_t config = 0;
    double busy = 0;
};

// An engine as the xe engine query reports it, with its simulated load.
struct XeEngine {
    uint16_t engine_class = 0;
    uint16_t instance = 0;
    uint16_t gt = 0;
    double busy = 0;
};

// A virtual function of an SR-IOV physical function: busy is the share
// (0 to 1) of its own time slice in which its engines are busy, quanta the
// share of the engines' time that GuC gives the function (its
// quanta_ratio / TOTAL_QUANTA; see README-sriov.md).
struct VirtualFunction {
    std::string pci;
    std::string driver;  // empty: no driver bound
    bool in_use = false; // the PCI core's enable count is 1
    double busy = 0;
    double quanta = 0;
    // sriov_admin/vfN/profile/vram_quota in bytes (Gpu::sriov_vram_quota).
    uint64_t vram_quota = 0;
};

// A PCI bridge above a GPU (a root port, a switch's upstream or downstream
// port), written at its place in the GPU's pci_path with vendor, device,
// the bridge class and a /sys/bus/pci/devices link; files are its link
// attributes (current_link_speed, ...).
struct PciPort {
    std::string pci;
    uint16_t vendor = 0x8086;
    uint16_t device = 0;
    std::vector<File> files;
};

// What one kernel release gives a GPU beyond its layout, for the kernel
// matrix (tests/sim/README-matrix.md cites the kernel source of each).
// The defaults are the fixtures' kernel: a release with the xe PMU's
// engine and function fields, fdinfo cycles, and used memory hidden from
// callers without CAP_PERFMON.
enum class XePmu { none, engines, functions };
struct Release {
    std::string name = "fixture";
    // xe PMU: none (xe before 6.14 registers none with engine events),
    // engine-active-ticks and engine-total-ticks without format/function
    // (6.15), or with it (6.16 on).
    XePmu xe_pmu = XePmu::functions;
    // xe fdinfo drm-cycles-* and drm-total-cycles-* (6.11 on).
    bool xe_fdinfo_cycles = true;
    // xe's memory query fills in used for every caller ("loosen used
    // tracking restriction"); otherwise only for CAP_PERFMON or
    // CAP_SYS_ADMIN.
    bool xe_used_for_all = false;
};

// One simulated PCI GPU with its DRM nodes.
struct Gpu {
    Release release;
    std::string card = "card0";
    std::string pci = "0000:00:02.0";
    // PCI path of the device below /sys/devices, bridges included
    std::string pci_path = "pci0000:00/0000:00:02.0";
    // The bridges of pci_path that the tree has (others are bare directories).
    std::vector<PciPort> ports;
    uint16_t vendor = 0x8086;
    uint16_t device = 0x4680;
    uint32_t pci_class = 0x030000;
    // The board: its maker and model (PCI subsystem) and the chip's revision.
    uint16_t subsystem_vendor = 0x8086;
    uint16_t subsystem_device = 0x0000;
    uint8_t revision = 0x00;
    std::string driver = "i915";  // empty: no driver bound
    int render_minor = 128;       // negative: no render node
    std::vector<std::string> connectors = {"eDP-1", "DP-1", "HDMI-A-1"};

    // Monitoring: attributes below the PCI device directory (hwmon/hwmonN/...,
    // xe tileN/gtN/freq0/...) and below the card directory (i915 gt/gtN/...
    // and the card-level gt_*_freq_mhz).
    std::vector<File> device_files;
    std::vector<File> card_files;
    // Power draw that moves the hwmon energy counter (Machine::tick): watts
    // times 1 + watts_swing * sin(t / 4 s); and the share of the time every
    // GT spends idle, at which the GT idle counters count.
    double watts = 0;
    double watts_swing = 0.2;
    double gt_idle = 0.75;
    // Answers of the DRM memory query; xe answers used as 0 unless the
    // tree's /proc/self/status gives CAP_PERFMON or CAP_SYS_ADMIN.
    std::vector<MemoryRegion> memory;
    // PMU below /sys/bus/event_source/devices: i915_<pci> (plain i915 for
    // the integrated GPU) with pmu_events
    // (type and config go to perf_event_open unchanged), or xe_<pci> with
    // the tick events and the engines of the xe engine query.
    uint32_t pmu_type = 0;
    std::vector<PmuEvent> pmu_events;
    std::vector<XeEngine> engines;
    // xe's micro-controller versions, as DRM_XE_DEVICE_QUERY_UC_FW_VERSION
    // answers them (xe_query.c query_uc_fw_version): the GuC's submission
    // version always, the HuC's only while it runs (ENODEV otherwise). A
    // kernel before 6.9 lacks the query and answers EINVAL.
    struct UcVersion {
        bool running = false;
        uint32_t major = 0, minor = 0, patch = 0;
    };
    bool uc_fw_query = true;
    UcVersion guc, huc;

    // SR-IOV as the PCI core publishes it for a physical function:
    // sriov_totalvfs (0: no SR-IOV capability), the enabled VFs (their
    // count is sriov_numvfs, each one a PCI device with a physfn link and
    // the PF's virtfnN link to it), and xe's sriov_admin/ profiles. The
    // xe PMU counts function 0 (the PF, with the engines' busy shares) and
    // functions 1 to sriov_totalvfs, and refuses any other.
    uint32_t sriov_total = 0;
    // With VFs enabled, the PF's share of the engines' time (its
    // quanta_ratio / TOTAL_QUANTA); the engines' busy shares above are
    // then the PF's shares of its own slice.
    double pf_quanta = 1.0;
    // The device has the SR-IOV capability but the driver allows no VF:
    // the PCI core's files with sriov_totalvfs 0 (xe running natively).
    bool sriov_capable_without_vfs = false;
    std::vector<VirtualFunction> vfs;
    bool sriov_admin = false;
    // xe 7.0 on, discrete cards: each VF's profile/vram_quota (bytes; VFs
    // past the enabled ones read 0, unprovisioned).
    bool sriov_vram_quota = false;

    // xe's survivability mode (xe_survivability_mode.c): "Boot" binds the
    // device without a DRM card (drm_card false), "Runtime" keeps the card;
    // both write survivability_mode and survivability_info/ (0400 each).
    // Empty: not in survivability mode.
    bool drm_card = true;
    std::string survivability;
    std::vector<File> survivability_info;
    // Runtime PM of the PCI device as the PM core shows it in power/
    // (drivers/base/power/sysfs.c: runtime_status_show and the two times in
    // milliseconds), with control "auto". A card that the kernel may put to
    // sleep; set_runtime_pm changes the files of a written GPU.
    std::string runtime_status = "active";
    uint64_t runtime_active_ms = 113594;  // the A380 capture's
    uint64_t runtime_suspended_ms = 0;

    // Control attributes (performance controls).
    // xe: text of tile0/gt0/freq0/power_profile; empty: no such file
    std::string power_profile = "[base] power_saving";
};

// The CPU package of a machine: its energy counters, which the kernel
// offers as the perf PMU "power" (the GPU's counter only on CPUs with an
// integrated GPU, and not on every one), and coretemp's temperatures.
struct Package {
    uint32_t pmu_type = 0;     // the PMU's dynamic type; 0: no power PMU
    bool gpu_counter = true;   // energy-gpu is published
    double gpu_watts = 0;      // what the counters count
    double package_watts = 0;
    int coretemp = -1;         // hwmon number of coretemp; negative: none
    double celsius = 0;        // package temperature
};

// An Arc A380 (8086:56a5) on xe, behind two PCI bridges, with DP and HDMI.
Gpu arc_a380(std::string card = "card1", std::string pci = "0000:03:00.0", int render_minor = 129);
// An integrated Alder Lake-S GPU (8086:4680) on i915 with eDP, DP and HDMI.
Gpu i915_igpu(std::string card = "card0", std::string pci = "0000:00:02.0", int render_minor = 128);

// SR-IOV fixtures (tests/sim/sriov.cpp): an xe physical function with 2 of
// 7 VFs enabled, one bound to xe-vfio-pci and in use, one without driver;
// the VF of such a card alone, as a virtual machine sees it; an integrated
// GPU on i915 (the SR-IOV module) with two VFs bound to vfio-pci.
Gpu sriov_xe_pf(std::string card = "card0", std::string pci = "0000:03:00.0", int render_minor = 128);
Gpu sriov_guest_vf(std::string card = "card0", std::string pci = "0000:00:05.0", int render_minor = 128);
Gpu sriov_i915_pf(std::string card = "card0", std::string pci = "0000:00:02.0", int render_minor = 128);
// An Arc B580 (8086:e20b) whose boot firmware failed: xe bound it in boot
// survivability mode, without a DRM card, with the breadcrumbs pcode left.
Gpu b580_boot_survivability(std::string pci = "0000:04:00.0");
// The kernel matrix: the releases Orvik is checked on, by name ("xe-6.8",
// "xe-6.12", "xe-6.15", "xe-6.16", "xe-tip", "i915-6.1", "i915-6.1-dg2",
// "i915-6.8", "i915-6.12"), and the GPU as that release lays it out: an
// Arc A380 on xe, an integrated GPU on i915, and the captured A380 on
// i915 6.1, which has no hwmon yet. False for an unknown name.
std::vector<std::string> matrix_releases();
bool release_gpu(const std::string &name, std::string card, std::string pci, int render_minor, Gpu *out);

// Writes the PF's SR-IOV files and its VFs' PCI devices (from add_gpu).
void add_sriov(const Tree &tree, const Gpu &gpu);

// "/sys/devices/" + pci_path
std::string device_dir(const Gpu &gpu);
// The card's directory below the device ("/sys/devices/.../drm/card0").
std::string card_dir(const Gpu &gpu);
// "/sys/bus/event_source/devices/i915_0000_03_00.0" or ".../xe_...": i915
// registers the integrated GPU (0000:00:02.0) as plain "i915".
std::string pmu_dir(const Gpu &gpu);
// "/dev/dri/renderD128"; empty without a render node.
std::string render_node(const Gpu &gpu);

// The link attributes of a PCI function: speeds as the kernel writes them
// ("16.0 GT/s PCIe"), widths in lanes.
std::vector<File> link_files(const std::string &current_speed, int current_width, const std::string &max_speed,
                             int max_width);

// A BAR of a PCI device as its `resource` file lists it.
struct Bar {
    int index = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    bool prefetchable = true;
};
// A uevent datagram as the kernel broadcasts it (lib/kobject_uevent.c
// kobject_uevent_env: "ACTION@DEVPATH", then ACTION=, DEVPATH=,
// SUBSYSTEM=, the event's own variables and SEQNUM=, each NUL-ended) for
// the DRM card of gpu: a wedged device's "WEDGED=rebind"
// (drm_dev_wedged_event, KOBJ_CHANGE on the primary minor), or add and
// remove of the card with its DEVNAME.
std::string card_uevent(const Gpu &gpu, const std::string &action, const std::vector<std::string> &variables);

// The text of a PCI device's `resource` file with these BARs.
std::string resource_file(const std::vector<Bar> &bars);

// Writes the GPU into the tree: the PCI device with vendor, device, class
// and driver link, /sys/bus/pci entries, the card and render nodes with
// their /sys/class/drm links, connectors and /dev/dri nodes, the
// monitoring attributes and the PMU description.
void add_gpu(const Tree &tree, const Gpu &gpu);

// Rewrites the PCI device's power/runtime_status, runtime_active_time and
// runtime_suspended_time ("suspended", "active", "suspending", ...).
void set_runtime_pm(const Tree &tree, const Gpu &gpu, const std::string &status, uint64_t active_ms,
                    uint64_t suspended_ms);

// Writes the package's PMU (/sys/devices/power with its event-source link)
// and coretemp's hwmon directory (/sys/devices/platform/coretemp.0 with its
// /sys/class/hwmon link).
void add_package(const Tree &tree, const Package &package);

// The GPU's record as detection finds it in the active tree; a zeroed
// record when detection does not find it.
orvik_gpu detected(const Gpu &gpu);

// The attributes only performance control reads (the xe power profile);
// called at the end of add_gpu.
void add_control_attributes(const Tree &tree, const Gpu &gpu);
// Removes every attribute control detection reads (hwmon, clock directories,
// card-level gt files), so that a test can write exactly the ones it needs.
void remove_control_attributes(const Tree &tree, const Gpu &gpu);

}  // namespace sim
