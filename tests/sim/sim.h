// Simulated GPUs for tests, benchmarks and the simulated builds of the
// programs: sysfs and /dev trees written under a private root, laid out as
// the kernel lays them out. Never part of the installed programs.
#pragma once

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

// One simulated PCI GPU with its DRM nodes.
struct Gpu {
    std::string card = "card0";
    std::string pci = "0000:00:02.0";
    // PCI path of the device below /sys/devices, bridges included
    std::string pci_path = "pci0000:00/0000:00:02.0";
    uint16_t vendor = 0x8086;
    uint16_t device = 0x4680;
    uint32_t pci_class = 0x030000;
    std::string driver = "i915";  // empty: no driver bound
    int render_minor = 128;       // negative: no render node
    std::vector<std::string> connectors = {"eDP-1", "DP-1", "HDMI-A-1"};

    // Control attributes (performance controls).
    // xe: text of tile0/gt0/freq0/power_profile; empty: no such file
    std::string power_profile = "[base] power_saving";
};

// An Arc A380 (8086:56a5) on xe, behind two PCI bridges, with DP and HDMI.
Gpu arc_a380(std::string card = "card1", std::string pci = "0000:03:00.0", int render_minor = 129);
// An integrated Alder Lake-S GPU (8086:4680) on i915 with eDP, DP and HDMI.
Gpu i915_igpu(std::string card = "card0", std::string pci = "0000:00:02.0", int render_minor = 128);

// "/sys/devices/" + pci_path
std::string device_dir(const Gpu &gpu);

// Writes the GPU into the tree: the PCI device with vendor, device, class
// and driver link, /sys/bus/pci entries, the card and render nodes with
// their /sys/class/drm links, connectors and /dev/dri nodes.
void add_gpu(const Tree &tree, const Gpu &gpu);

// The attributes only performance control reads (the xe power profile);
// called at the end of add_gpu.
void add_control_attributes(const Tree &tree, const Gpu &gpu);
// Removes every attribute control detection reads (hwmon, clock directories,
// card-level gt files), so that a test can write exactly the ones it needs.
void remove_control_attributes(const Tree &tree, const Gpu &gpu);

}  // namespace sim
