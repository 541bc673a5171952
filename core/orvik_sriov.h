// SR-IOV: a GPU split into virtual functions for virtual machines. The PCI
// core publishes a physical function's VF counts and links to its VFs (and
// each VF's link back); xe adds the scheduling profile of every function
// under sriov_admin/ and counts every function's engine ticks in its PMU
// (the `function` field of the counter's config: 0 the PF, N virtual
// function N).
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t orvik_sriov_role;
enum : orvik_sriov_role {
    // No SR-IOV: a GPU of its own.
    ORVIK_SRIOV_NONE = 0,
    // A physical function that can have virtual functions.
    ORVIK_SRIOV_PF = 1,
    // A virtual function whose physical function this system sees (the host).
    ORVIK_SRIOV_VF = 2,
    // A virtual function without its physical function: inside a virtual
    // machine, where the host's readings are not visible.
    ORVIK_SRIOV_GUEST_VF = 3,
};

// Bits of orvik_sriov_profile::differs: the profile files whose read the
// kernel refused with EUCLEAN, "value is not consistent across all
// tiles/GTs" (Documentation/ABI/testing/sysfs-driver-intel-xe-sriov).
enum : uint32_t {
    ORVIK_SRIOV_EXEC_QUANTUM = 1u << 0,
    ORVIK_SRIOV_PREEMPT_TIMEOUT = 1u << 1,
    ORVIK_SRIOV_SCHED_PRIORITY = 1u << 2,
    ORVIK_SRIOV_VRAM_QUOTA = 1u << 3,
};

// xe's scheduling profile of one function (sriov_admin/<pf|vfN>/profile),
// read only.
struct orvik_sriov_profile {
    orvik_reading exec_quantum_ms;     // 0: no limit
    orvik_reading preempt_timeout_us;  // 0: no limit
    // The active choice of sched_priority ("low", "normal", "high"), empty
    // when not read.
    char sched_priority[16];
    orvik_state sched_priority_state;
    // A VF's provisioned graphics memory in bytes (vram_quota, 7.0 on,
    // discrete cards only; 0 unprovisioned); unsupported where the kernel
    // has no such file (and for the PF, which has none).
    orvik_size_reading vram_quota;
    // The files whose value differs across the card's tiles or GTs: their
    // readings are unavailable, and this says why.
    uint32_t differs;
};

struct orvik_sriov_vf {
    uint32_t function;      // N of virtfn(N-1): virtual function N
    char pci_address[32];
    // The bound driver's name ("xe", "xe-vfio-pci", "vfio-pci"); empty: none.
    char driver[32];
    // The PCI core's enable count is not 0: a driver (or a VM through
    // vfio) has the function switched on.
    int32_t in_use;
    orvik_sriov_profile profile;
};

struct orvik_sriov_info {
    orvik_sriov_role role;
    // A VF on the host: its physical function's address.
    char pf_address[32];
    // A PF: sriov_totalvfs and sriov_numvfs.
    orvik_reading total_vfs;
    orvik_reading enabled_vfs;
    size_t vf_count;
    orvik_sriov_vf vfs[ORVIK_MAX_FUNCTIONS - 1];
    // The PF's own profile; unsupported when the kernel has no sriov_admin/.
    orvik_sriov_profile pf_profile;
};

// Reads a GPU's SR-IOV side from sysfs (no privilege needed). Returns the
// role; info is cleared first and then filled as far as the kernel tells.
orvik_sriov_role orvik_sriov_detect(const orvik_gpu *gpu, orvik_sriov_info *info);

// Words of the role ("none", "pf", "vf", "guest-vf").
const char *orvik_sriov_role_name(orvik_sriov_role role);
// "rcs", "bcs", "vcs", "vecs", "ccs"; null for any other class.
const char *orvik_function_class_name(uint32_t engine_class);

void orvik_function_counters_init(orvik_function_counters *counters);
void orvik_function_counters_cleanup(orvik_function_counters *counters);

// Fills the sample's functions for a PF with enabled VFs (the engine
// readers of both drivers call it after their engines): on xe from the
// PMU's per-function counters, for the engines the sample's engine list
// names (read the engines first); on i915 every function with its classes
// unsupported. Nothing for a GPU that is no PF or has no VF enabled.
// Returns the number of functions.
size_t orvik_read_functions(orvik_function_counters *counters, const orvik_gpu *gpu, orvik_sample *sample);

}  // extern "C"
