#include "sim.h"

#include "orvik_sys.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string hex(unsigned value, int width)
{
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

// A relative link target from the directory of `from` to `to`, both
// absolute, as sysfs writes its links ("../../devices/...").
std::string relative(const std::string &from, const std::string &to)
{
    std::string dir = parent_of(from);
    size_t common = 0;
    for (size_t i = 0; i <= dir.size() && i < to.size(); ++i) {
        bool dir_end = i == dir.size() || dir[i] == '/';
        if (dir_end && to[i] == '/')
            common = i;
        if (i == dir.size() || dir[i] != to[i])
            break;
    }
    std::string up;
    for (size_t i = common; i < dir.size(); ++i)
        if (dir[i] == '/')
            up += "../";
    return up + to.substr(common + 1);
}

}  // namespace

Tree::Tree()
{
    char pattern[] = "/tmp/orvik-sim-XXXXXX";
    if (!mkdtemp(pattern))
        fail("mkdtemp");
    root_ = pattern;
}

Tree::~Tree()
{
    // Restore write permission where a test removed it, then remove all.
    nftw(root_.c_str(), [](const char *path, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR)
            ::chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
    }, 32, FTW_PHYS);
    nftw(root_.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

std::string Tree::path(std::string_view absolute) const
{
    return root_ + std::string(absolute);
}

void Tree::mkdir(std::string_view absolute) const
{
    std::string full = path(absolute);
    for (size_t slash = root_.size() + 1; slash != std::string::npos; slash = full.find('/', slash + 1)) {
        std::string prefix = full.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + prefix);
    }
    if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST)
        fail("mkdir " + full);
}

void Tree::write(std::string_view absolute, std::string_view content, mode_t mode) const
{
    std::string full = path(absolute);
    mkdir(parent_of(std::string(absolute)));
    // Written beside the tree and renamed into place, as the kernel's files
    // change at once: a reader in another process (orvik-sim's window while
    // its machine moves) never sees a file missing or half written.
    std::string staged = root_ + "/.staged-XXXXXX";
    const int fd = mkostemp(staged.data(), O_CLOEXEC);
    if (fd < 0)
        fail("write " + full);
    FILE *file = fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        fail("write " + full);
    }
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    ::chmod(staged.c_str(), mode);
    if (::rename(staged.c_str(), full.c_str()) != 0) {
        ::unlink(staged.c_str());
        fail("write " + full);
    }
}

void Tree::symlink(std::string_view target, std::string_view absolute) const
{
    std::string full = path(absolute);
    mkdir(parent_of(std::string(absolute)));
    ::unlink(full.c_str());
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0)
        fail("symlink " + full);
}

void Tree::remove(std::string_view absolute) const
{
    std::string full = path(absolute);
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        nftw(full.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
    else
        ::unlink(full.c_str());
}

void Tree::chmod(std::string_view absolute, mode_t mode) const
{
    if (::chmod(path(absolute).c_str(), mode) != 0)
        fail("chmod " + path(absolute));
}

void Tree::activate() const
{
    orvik_sys_set_root(root_.c_str());
}

namespace {

constexpr uint64_t GiB = 1ULL << 30;

// Card number of a name such as "card1".
int card_number(const std::string &card)
{
    return atoi(card.c_str() + (card.rfind("card", 0) == 0 ? 4 : 0));
}

}  // namespace

Gpu arc_a380(std::string card, std::string pci, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = std::move(pci);
    gpu.pci_path = "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/" + gpu.pci;
    gpu.device = 0x56a5;
    // An ASRock board, as on the captured A380.
    gpu.subsystem_vendor = 0x1849;
    gpu.subsystem_device = 0x6004;
    gpu.revision = 0x05;
    gpu.driver = "xe";
    gpu.render_minor = render_minor;
    gpu.connectors = {"DP-1", "DP-2", "HDMI-A-1"};
    // A DG2 GuC of the 70 series speaks submission interface 1.x; the HuC
    // runs once the GSC has authenticated it.
    gpu.guc = {true, 1, 13, 0};
    gpu.huc = {true, 7, 10, 16};
    // The card's switch (upstream 01:00.0, downstream 02:01.0) in a PCIe
    // 4.0 x8 link of the root port; the GPU's own link is the switch's
    // internal one.
    gpu.ports = {
        {"0000:00:01.0", 0x8086, 0x460d, link_files("16.0 GT/s PCIe", 8, "16.0 GT/s PCIe", 16)},
        {"0000:01:00.0", 0x8086, 0x4fa1, link_files("16.0 GT/s PCIe", 8, "16.0 GT/s PCIe", 8)},
        {"0000:02:01.0", 0x8086, 0x4fa4, link_files("2.5 GT/s PCIe", 1, "2.5 GT/s PCIe", 1)},
    };

    // The xe hwmon of a discrete card: package power on channel 2 from the
    // energy counter only (no power2_input), core voltage on in1.
    const std::string hwmon = "hwmon/hwmon" + std::to_string(card_number(gpu.card) + 2) + "/";
    gpu.device_files = {
        {hwmon + "name", "xe\n"},
        {hwmon + "temp2_input", "52000\n"},
        {hwmon + "temp2_label", "pkg\n"},
        {hwmon + "temp3_input", "58000\n"},
        {hwmon + "temp3_label", "vram\n"},
        {hwmon + "in1_input", "880\n"},
        {hwmon + "in1_label", "gt0\n"},
        {hwmon + "fan1_input", "1180\n"},
        {hwmon + "power1_label", "card\n"},
        {hwmon + "power2_label", "pkg\n"},
        {hwmon + "power2_max", "120000000\n", 0644},
        {hwmon + "power2_max_interval", "28000\n", 0644},
        {hwmon + "power2_rated_max", "75000000\n"},
        {hwmon + "energy2_input", "25637161804\n"},
        {"current_link_speed", "2.5 GT/s PCIe\n"},
        {"current_link_width", "1\n"},
        {"max_link_speed", "2.5 GT/s PCIe\n"},
        {"max_link_width", "1\n"},
        {"tile0/gt0/freq0/act_freq", "600\n"},
        {"tile0/gt0/freq0/cur_freq", "600\n"},
        {"tile0/gt0/freq0/min_freq", "300\n", 0644},
        {"tile0/gt0/freq0/max_freq", "2450\n", 0644},
        {"tile0/gt0/freq0/rpn_freq", "300\n"},
        {"tile0/gt0/freq0/rpe_freq", "600\n"},
        {"tile0/gt0/freq0/rpa_freq", "1000\n"},
        {"tile0/gt0/freq0/rp0_freq", "2450\n"},
        {"tile0/gt0/freq0/throttle/status", "0\n"},
        {"tile0/gt0/freq0/throttle/reason_pl1", "0\n"},
        {"tile0/gt0/freq0/throttle/reason_thermal", "0\n"},
        {"tile0/gt0/gtidle/name", "gt0-rc\n"},
        {"tile0/gt0/gtidle/idle_status", "gt-c0\n"},
        {"tile0/gt0/gtidle/idle_residency_ms", "345678\n"},
        // Resizable BAR on: BAR 0 the 16 MiB of registers, BAR 2 an 8 GiB
        // window over the 6 GiB; the BAR supports 256 MiB to 8 GiB.
        {"resource", resource_file({{0, 0xa2000000, 16ULL << 20, false}, {2, 0x4000000000, 8 * GiB, true}})},
        {"resource2_resize", "0000000000003f00\n", 0644},
    };
    gpu.watts = 18.5;
    gpu.memory = {
        {0, 0, 16 * GiB, 5 * GiB, 16 * GiB},
        {1, 0, 6 * GiB, 1 * GiB + 512 * (1ULL << 20), 6 * GiB},
    };
    gpu.pmu_type = 27;
    gpu.engines = {
        {0, 0, 0, 0.35}, {1, 0, 0, 0.02}, {2, 0, 0, 0.10}, {2, 1, 0, 0.0},
        {3, 0, 0, 0.05}, {3, 1, 0, 0.0},  {4, 0, 0, 0.0},
    };
    return gpu;
}

Gpu b580_boot_survivability(std::string pci)
{
    Gpu gpu;
    gpu.card.clear();
    gpu.pci = std::move(pci);
    gpu.pci_path = "pci0000:00/0000:00:01.0/0000:02:00.0/0000:03:01.0/" + gpu.pci;
    gpu.device = 0xe20b;
    gpu.driver = "xe";
    gpu.render_minor = -1;
    gpu.connectors.clear();
    gpu.drm_card = false;
    gpu.survivability = "Boot";
    // populate_survivability_info: capability_info always, the postcode
    // history and aux infos where pcode supports them, fdo_mode from
    // breadcrumb version 2 ("%s\n" of str_enabled_disabled).
    gpu.survivability_info = {
        {"capability_info", "0x2000000f\n"},
        {"postcode_trace", "0x3c\n"},
        {"fdo_mode", "disabled\n"},
    };
    // The MEI device stays: the firmware is flashed through it.
    gpu.device_files = {{"xe.mei-gscfi.1024/mei/mei0/fw_ver", "0:102.0.0.1000\n", 0444}};
    return gpu;
}

Gpu i915_igpu(std::string card, std::string pci, int render_minor)
{
    Gpu gpu;
    gpu.card = std::move(card);
    gpu.pci = std::move(pci);
    gpu.pci_path = "pci0000:00/" + gpu.pci;
    gpu.render_minor = render_minor;

    // Inside the CPU: no PCIe link of its own.
    gpu.device_files = {{"current_link_speed", "Unknown\n"}, {"current_link_width", "0\n"}};
    // Per-GT clocks with the throttle reasons, and the card-level files
    // that older kernels offer alone. No hwmon: an integrated GPU has none.
    gpu.card_files = {
        {"gt/gt0/id", "0\n"},
        {"gt/gt0/rps_act_freq_mhz", "350\n"},
        {"gt/gt0/rps_cur_freq_mhz", "350\n"},
        {"gt/gt0/rps_min_freq_mhz", "300\n", 0644},
        {"gt/gt0/rps_max_freq_mhz", "1450\n", 0644},
        {"gt/gt0/rps_boost_freq_mhz", "1450\n", 0644},
        {"gt/gt0/rps_RPn_freq_mhz", "300\n"},
        {"gt/gt0/rps_RP1_freq_mhz", "700\n"},
        {"gt/gt0/rps_RP0_freq_mhz", "1450\n"},
        {"gt/gt0/throttle_reason_status", "0\n"},
        {"gt/gt0/throttle_reason_pl1", "0\n"},
        {"gt/gt0/throttle_reason_thermal", "0\n"},
        {"gt/gt0/rc6_residency_ms", "123456\n"},
        {"gt_act_freq_mhz", "350\n"},
        {"gt_cur_freq_mhz", "350\n"},
        {"gt_min_freq_mhz", "300\n", 0644},
        {"gt_max_freq_mhz", "1450\n", 0644},
        {"gt_boost_freq_mhz", "1450\n", 0644},
        {"gt_RPn_freq_mhz", "300\n"},
        {"gt_RP1_freq_mhz", "700\n"},
        {"gt_RP0_freq_mhz", "1450\n"},
    };
    gpu.memory = {{0, 0, 16 * GiB, 6 * GiB, 0}};
    // i915 engine events: class << 12 | instance << 4 | sample (0 busy,
    // 1 wait, 2 sema); the frequency events follow the engine space.
    gpu.pmu_type = 26;
    gpu.pmu_events = {
        {"rcs0-busy", 0x0, 0.30},   {"rcs0-wait", 0x1},         {"rcs0-sema", 0x2},
        {"bcs0-busy", 0x1000, 0.01}, {"vcs0-busy", 0x2000, 0.12}, {"vcs1-busy", 0x2010, 0.0},
        {"vecs0-busy", 0x3000, 0.04}, {"actual-frequency", 0x100000}, {"requested-frequency", 0x100001},
    };
    return gpu;
}

std::string device_dir(const Gpu &gpu)
{
    return "/sys/devices/" + gpu.pci_path;
}

std::string card_dir(const Gpu &gpu)
{
    return device_dir(gpu) + "/drm/" + gpu.card;
}

std::string pmu_dir(const Gpu &gpu)
{
    if (gpu.driver == "i915" && gpu.pci == "0000:00:02.0")
        return "/sys/bus/event_source/devices/i915";
    std::string name = (gpu.driver == "xe" ? "xe_" : "i915_") + gpu.pci;
    for (char &c : name)
        if (c == ':')
            c = '_';
    return "/sys/bus/event_source/devices/" + name;
}

std::string render_node(const Gpu &gpu)
{
    return gpu.render_minor < 0 ? std::string() : "/dev/dri/renderD" + std::to_string(gpu.render_minor);
}

namespace {

// The PMU lives below /sys/devices; the event-source bus links to it.
void add_pmu(const Tree &tree, const Gpu &gpu)
{
    if (gpu.pmu_type == 0)
        return;
    const std::string link = pmu_dir(gpu);
    const std::string dir = "/sys/devices/" + link.substr(link.rfind('/') + 1);
    tree.write(dir + "/type", std::to_string(gpu.pmu_type) + "\n");
    tree.write(dir + "/cpumask", "0\n");
    tree.symlink(relative(link, dir), link);
    if (gpu.driver == "xe") {
        tree.write(dir + "/format/event", "config:0-11\n");
        if (gpu.release.xe_pmu != XePmu::none) {
            tree.write(dir + "/format/engine_instance", "config:12-19\n");
            tree.write(dir + "/format/engine_class", "config:20-27\n");
        }
        if (gpu.release.xe_pmu == XePmu::functions)
            tree.write(dir + "/format/function", "config:44-59\n");
        tree.write(dir + "/format/gt", "config:60-63\n");
        if (gpu.release.xe_pmu != XePmu::none) {
            tree.write(dir + "/events/engine-active-ticks", "event=0x02\n");
            tree.write(dir + "/events/engine-total-ticks", "event=0x03\n");
        }
        tree.write(dir + "/events/gt-c6-residency", "event=0x01\n");
        return;
    }
    char config[32];
    for (const PmuEvent &event : gpu.pmu_events) {
        snprintf(config, sizeof config, "config=0x%llx\n", static_cast<unsigned long long>(event.config));
        tree.write(dir + "/events/" + event.name, config);
    }
}

}  // namespace

std::vector<File> link_files(const std::string &current_speed, int current_width, const std::string &max_speed,
                             int max_width)
{
    return {{"current_link_speed", current_speed + "\n"},
            {"current_link_width", std::to_string(current_width) + "\n"},
            {"max_link_speed", max_speed + "\n"},
            {"max_link_width", std::to_string(max_width) + "\n"}};
}

std::string card_uevent(const Gpu &gpu, const std::string &action, const std::vector<std::string> &variables)
{
    static unsigned sequence = 4000;
    const std::string devpath = "/devices/" + gpu.pci_path + "/drm/" + gpu.card;
    std::string datagram = action + "@" + devpath;
    datagram.push_back('\0');
    std::vector<std::string> fields = {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=drm"};
    fields.insert(fields.end(), variables.begin(), variables.end());
    fields.push_back("DEVNAME=dri/" + gpu.card);
    fields.push_back("DEVTYPE=drm_minor");
    fields.push_back("SEQNUM=" + std::to_string(++sequence));
    for (const std::string &field : fields) {
        datagram += field;
        datagram.push_back('\0');
    }
    return datagram;
}

std::string resource_file(const std::vector<Bar> &bars)
{
    // pci-sysfs.c resource_show: one line per resource up to the bridge
    // windows (6 BARs, the ROM, 6 SR-IOV BARs), unassigned ones all zeros.
    // The flags are the PCI core's: IORESOURCE_MEM | _MEM_64 | _SIZEALIGN,
    // with _PREFETCH, and the BAR's own type bits.
    std::string text;
    for (int n = 0; n < 13; ++n) {
        uint64_t start = 0, end = 0, flags = 0;
        for (const Bar &bar : bars) {
            if (bar.index == n && bar.size != 0) {
                start = bar.start;
                end = bar.start + bar.size - 1;
                flags = bar.prefetchable ? 0x14220c : 0x140204;
            }
        }
        char line[80];
        snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(end), static_cast<unsigned long long>(flags));
        text += line;
    }
    return text;
}

void set_runtime_pm(const Tree &tree, const Gpu &gpu, const std::string &status, uint64_t active_ms,
                    uint64_t suspended_ms)
{
    const std::string power = device_dir(gpu) + "/power/";
    tree.write(power + "runtime_status", status + "\n", 0444);
    tree.write(power + "runtime_active_time", std::to_string(active_ms) + "\n", 0444);
    tree.write(power + "runtime_suspended_time", std::to_string(suspended_ms) + "\n", 0444);
}

void add_gpu(const Tree &tree, const Gpu &gpu)
{
    const std::string dev = device_dir(gpu);
    for (const PciPort &port : gpu.ports) {
        const size_t at = gpu.pci_path.find("/" + port.pci + "/");
        // A test that moved the GPU elsewhere leaves its ports behind.
        if (at == std::string::npos)
            continue;
        const std::string dir = "/sys/devices/" + gpu.pci_path.substr(0, at + 1 + port.pci.size());
        tree.write(dir + "/vendor", hex(port.vendor, 4) + "\n", 0444);
        tree.write(dir + "/device", hex(port.device, 4) + "\n", 0444);
        tree.write(dir + "/class", hex(0x060400, 6) + "\n", 0444);
        for (const File &file : port.files)
            tree.write(dir + "/" + file.path, file.content, file.mode);
        tree.symlink(relative("/sys/bus/pci/devices/" + port.pci, dir), "/sys/bus/pci/devices/" + port.pci);
    }
    tree.write(dev + "/vendor", hex(gpu.vendor, 4) + "\n", 0444);
    tree.write(dev + "/device", hex(gpu.device, 4) + "\n", 0444);
    tree.write(dev + "/class", hex(gpu.pci_class, 6) + "\n", 0444);
    tree.write(dev + "/subsystem_vendor", hex(gpu.subsystem_vendor, 4) + "\n", 0444);
    tree.write(dev + "/subsystem_device", hex(gpu.subsystem_device, 4) + "\n", 0444);
    tree.write(dev + "/revision", hex(gpu.revision, 2) + "\n", 0444);
    tree.write(dev + "/uevent", (gpu.driver.empty() ? "" : "DRIVER=" + gpu.driver + "\n") +
                                     "PCI_SLOT_NAME=" + gpu.pci + "\n");
    tree.symlink(relative("/sys/bus/pci/devices/" + gpu.pci, dev), "/sys/bus/pci/devices/" + gpu.pci);
    tree.write(dev + "/power/control", "auto\n", 0644);
    set_runtime_pm(tree, gpu, gpu.runtime_status, gpu.runtime_active_ms, gpu.runtime_suspended_ms);
    if (!gpu.driver.empty()) {
        const std::string driver_dir = "/sys/bus/pci/drivers/" + gpu.driver;
        tree.mkdir(driver_dir);
        tree.symlink(relative(dev + "/driver", driver_dir), dev + "/driver");
        tree.symlink(relative(driver_dir + "/" + gpu.pci, dev), driver_dir + "/" + gpu.pci);
    }

    // survivability_mode and the info group are admin-only (0400).
    if (!gpu.survivability.empty()) {
        tree.write(dev + "/survivability_mode", gpu.survivability + "\n", 0400);
        for (const File &file : gpu.survivability_info)
            tree.write(dev + "/survivability_info/" + file.path, file.content, 0400);
    }
    if (!gpu.drm_card) {
        for (const File &file : gpu.device_files)
            tree.write(dev + "/" + file.path, file.content, file.mode);
        return;
    }

    auto add_minor = [&](const std::string &name, int major, int minor) {
        const std::string node = dev + "/drm/" + name;
        tree.write(node + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n", 0444);
        tree.write(node + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) +
                                         "\nDEVNAME=dri/" + name + "\nDEVTYPE=drm_minor\n");
        tree.symlink(relative(node + "/device", dev), node + "/device");
        tree.symlink(relative("/sys/class/drm/" + name, node), "/sys/class/drm/" + name);
        // Device nodes are plain files in the tree; the hardware calls on
        // them go through the simulated kernel.
        tree.write("/dev/dri/" + name, "", 0666);
    };

    const int card_minor = card_number(gpu.card);
    add_minor(gpu.card, 226, card_minor);
    for (const std::string &connector : gpu.connectors) {
        const std::string name = gpu.card + "-" + connector;
        const std::string node = dev + "/drm/" + gpu.card + "/" + name;
        tree.write(node + "/status", "disconnected\n", 0444);
        tree.write(node + "/enabled", "disabled\n", 0444);
        tree.symlink(relative("/sys/class/drm/" + name, node), "/sys/class/drm/" + name);
    }
    if (gpu.render_minor >= 0)
        add_minor("renderD" + std::to_string(gpu.render_minor), 226, gpu.render_minor);
    tree.write("/sys/class/drm/version", "drm 1.1.0 20060810\n", 0444);

    for (const File &file : gpu.device_files)
        tree.write(dev + "/" + file.path, file.content, file.mode);
    for (const File &file : gpu.card_files)
        tree.write(card_dir(gpu) + "/" + file.path, file.content, file.mode);
    add_pmu(tree, gpu);
    add_sriov(tree, gpu);
    add_control_attributes(tree, gpu);
}

void add_sriov(const Tree &tree, const Gpu &gpu)
{
    if (gpu.sriov_total == 0 && !gpu.sriov_capable_without_vfs)
        return;
    const std::string dev = device_dir(gpu);
    const std::string parent = parent_of(dev);
    tree.write(dev + "/sriov_totalvfs", std::to_string(gpu.sriov_total) + "\n", 0444);
    tree.write(dev + "/sriov_numvfs", std::to_string(gpu.vfs.size()) + "\n", 0644);
    tree.write(dev + "/sriov_offset", "1\n", 0444);
    tree.write(dev + "/sriov_stride", "1\n", 0444);
    tree.write(dev + "/sriov_vf_device", hex(gpu.device, 4).substr(2) + "\n", 0444);
    tree.write(dev + "/sriov_drivers_autoprobe", "1\n", 0644);
    for (size_t n = 0; n < gpu.vfs.size(); ++n) {
        const VirtualFunction &vf = gpu.vfs[n];
        const std::string vf_dir = parent + "/" + vf.pci;
        tree.write(vf_dir + "/vendor", hex(gpu.vendor, 4) + "\n", 0444);
        tree.write(vf_dir + "/device", hex(gpu.device, 4) + "\n", 0444);
        tree.write(vf_dir + "/class", hex(gpu.pci_class, 6) + "\n", 0444);
        tree.write(vf_dir + "/enable", vf.in_use ? "1\n" : "0\n", 0644);
        tree.write(vf_dir + "/uevent", (vf.driver.empty() ? "" : "DRIVER=" + vf.driver + "\n") +
                                           "PCI_SLOT_NAME=" + vf.pci + "\n");
        tree.symlink(relative(vf_dir + "/physfn", dev), vf_dir + "/physfn");
        tree.symlink(relative(dev + "/virtfn" + std::to_string(n), vf_dir), dev + "/virtfn" + std::to_string(n));
        tree.symlink(relative("/sys/bus/pci/devices/" + vf.pci, vf_dir), "/sys/bus/pci/devices/" + vf.pci);
        if (!vf.driver.empty()) {
            const std::string driver_dir = "/sys/bus/pci/drivers/" + vf.driver;
            tree.mkdir(driver_dir);
            tree.symlink(relative(vf_dir + "/driver", driver_dir), vf_dir + "/driver");
            tree.symlink(relative(driver_dir + "/" + vf.pci, vf_dir), driver_dir + "/" + vf.pci);
        }
    }
    if (!gpu.sriov_admin)
        return;
    // xe: the PF's profile and one per VF up to sriov_totalvfs; a VF's
    // device link appears while the VF is enabled.
    auto profile = [&](const std::string &function, const char *quantum, const char *timeout, const char *priority) {
        const std::string dir = dev + "/sriov_admin/" + function + "/profile";
        tree.write(dir + "/exec_quantum_ms", std::string(quantum) + "\n", 0644);
        tree.write(dir + "/preempt_timeout_us", std::string(timeout) + "\n", 0644);
        tree.write(dir + "/sched_priority", std::string(priority) + "\n", function == "pf" ? 0644 : 0444);
    };
    profile("pf", "0", "0", "low [normal] high");
    for (uint32_t n = 1; n <= gpu.sriov_total; ++n) {
        const std::string function = "vf" + std::to_string(n);
        if (n == 1)
            profile(function, "20", "40000", "[low] normal");
        else
            profile(function, "0", "0", "[low] normal");
        if (gpu.sriov_vram_quota)
            tree.write(dev + "/sriov_admin/" + function + "/profile/vram_quota",
                       std::to_string(n <= gpu.vfs.size() ? gpu.vfs[n - 1].vram_quota : 0) + "\n", 0644);
        if (n <= gpu.vfs.size())
            tree.symlink(relative(dev + "/sriov_admin/" + function + "/device", parent + "/" + gpu.vfs[n - 1].pci),
                         dev + "/sriov_admin/" + function + "/device");
    }
}

void add_package(const Tree &tree, const Package &package)
{
    if (package.pmu_type != 0) {
        const std::string dir = "/sys/devices/power";
        tree.write(dir + "/type", std::to_string(package.pmu_type) + "\n");
        tree.write(dir + "/cpumask", "0\n");
        tree.write(dir + "/format/event", "config:0-7\n");
        auto event = [&](const std::string &name, const char *code) {
            tree.write(dir + "/events/" + name, std::string("event=") + code + "\n");
            tree.write(dir + "/events/" + name + ".scale", "2.3283064365386962890625e-10\n");
            tree.write(dir + "/events/" + name + ".unit", "Joules\n");
        };
        event("energy-cores", "0x01");
        event("energy-pkg", "0x02");
        if (package.gpu_counter)
            event("energy-gpu", "0x04");
        tree.symlink(relative("/sys/bus/event_source/devices/power", dir), "/sys/bus/event_source/devices/power");
    }
    if (package.coretemp >= 0) {
        const std::string name = "hwmon" + std::to_string(package.coretemp);
        const std::string dir = "/sys/devices/platform/coretemp.0/hwmon/" + name;
        char celsius[32];
        snprintf(celsius, sizeof celsius, "%.0f\n", package.celsius * 1000.0);
        tree.write(dir + "/name", "coretemp\n");
        tree.write(dir + "/temp1_label", "Package id 0\n");
        tree.write(dir + "/temp1_input", celsius);
        tree.write(dir + "/temp1_crit", "100000\n");
        tree.write(dir + "/temp2_label", "Core 0\n");
        tree.write(dir + "/temp2_input", celsius);
        tree.symlink(relative("/sys/class/hwmon/" + name, dir), "/sys/class/hwmon/" + name);
    }
}

orvik_gpu detected(const Gpu &gpu)
{
    orvik_gpu_list list;
    orvik_gpu_detect(&list);
    const orvik_gpu *found = orvik_gpu_find(&list, gpu.pci.c_str());
    return found ? *found : orvik_gpu{};
}

}  // namespace sim
