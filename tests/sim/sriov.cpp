// SR-IOV fixtures, written from the kernel's documentation (see
// tests/sim/README-sriov.md for which document gives which file).
#include "sim.h"

namespace sim {

Gpu sriov_xe_pf(std::string card, std::string pci, int render_minor)
{
    // A discrete xe card laid out like the Arc A380 fixture, as a PF with
    // 2 of its 7 VFs enabled at the next two PCI functions (offset 1,
    // stride 1).
    Gpu gpu = arc_a380(std::move(card), std::move(pci), render_minor);
    gpu.device = 0xe212;
    gpu.sriov_total = 7;
    gpu.sriov_admin = true;
    const std::string slot = gpu.pci.substr(0, gpu.pci.size() - 1);
    // GuC's split of the engines' time: half to the PF, a quarter to each
    // VF (the kernel does not publish it; the figures are illustrative).
    // VF 1 is busy 60 % of its slice, the PF as its engines' shares say.
    gpu.pf_quanta = 0.5;
    // VRAM provisioned per VF (profile/vram_quota, 7.0 on): VF 1 1.5 GiB
    // by hand, VF 2 the PF's auto-provisioning of 2 GiB.
    gpu.sriov_vram_quota = true;
    gpu.vfs = {
        {slot + "1", "xe-vfio-pci", true, 0.60, 0.25, 1536ULL << 20},
        {slot + "2", "", false, 0.0, 0.25, 2ULL << 30},
    };
    return gpu;
}

Gpu sriov_guest_vf(std::string card, std::string pci, int render_minor)
{
    // What a virtual machine sees of a VF passed through to it: a PCI
    // device on xe without the PCI core's SR-IOV files and without a
    // physfn link; xe runs it as a VF and registers no PMU, no hwmon and no
    // GT frequency directory for it. Its memory query still answers.
    Gpu gpu = arc_a380(std::move(card), std::move(pci), render_minor);
    gpu.device = 0xe212;
    gpu.pci_path = "pci0000:00/" + gpu.pci;
    gpu.device_files.clear();
    gpu.watts = 0;
    gpu.pmu_type = 0;
    gpu.engines.clear();
    gpu.memory = {{0, 0, 8ULL << 30, 1ULL << 30, 8ULL << 30}, {1, 0, 2ULL << 30, 256ULL << 20, 2ULL << 30}};
    gpu.power_profile.clear();
    return gpu;
}

Gpu sriov_i915_pf(std::string card, std::string pci, int render_minor)
{
    // The integrated GPU on the out-of-tree i915 SR-IOV module: the PCI
    // core's files and two VFs for VMs; i915 has no per-function counters
    // and no sriov_admin/.
    Gpu gpu = i915_igpu(std::move(card), std::move(pci), render_minor);
    gpu.sriov_total = 7;
    const std::string slot = gpu.pci.substr(0, gpu.pci.size() - 1);
    gpu.vfs = {
        {slot + "1", "vfio-pci", true, 0.25},
        {slot + "2", "vfio-pci", false, 0.0},
    };
    return gpu;
}

}  // namespace sim
