// Runtime power management of a GPU's PCI device, from the PM core's own
// files (power/runtime_status, runtime_active_time, runtime_suspended_time,
// control).
// Reading them never resumes the device: their show functions in
// drivers/base/power/sysfs.c only look at dev->power under its lock. Most
// of the GPU's other files do resume it (docs/runtime-pm.md has the table),
// so every reader of a suspended card asks here first.
#pragma once

#include "orvik_monitor.h"

#include <cstdint>

extern "C" {

// What runtime_status_show writes.
typedef int32_t orvik_runtime_status;
enum : orvik_runtime_status {
    ORVIK_RUNTIME_UNKNOWN = 0,      // not read, or a word the PM core does not write
    ORVIK_RUNTIME_ACTIVE = 1,
    ORVIK_RUNTIME_SUSPENDED = 2,
    ORVIK_RUNTIME_SUSPENDING = 3,
    ORVIK_RUNTIME_RESUMING = 4,
    // Runtime PM disabled for the device (disable_depth > 0): it never sleeps.
    ORVIK_RUNTIME_UNSUPPORTED = 5,
    // A callback failed (runtime_error): the PM core leaves the device as it is.
    ORVIK_RUNTIME_ERROR = 6,
};

struct orvik_runtime_pm {
    // Valid when runtime_status was read and holds one of the PM core's words.
    orvik_state state;
    orvik_runtime_status status;
    // Seconds the device has been active and suspended since runtime PM
    // began to account for it (the kernel counts milliseconds).
    orvik_reading active_time;
    orvik_reading suspended_time;
    // power/control: 1 "auto" (the kernel may suspend the device when it is
    // idle), 0 "on" (runtime PM forbidden: it stays awake), -1 not read.
    int32_t may_suspend;
};

// Reads the four files of the GPU's PCI device (its sysfs_path, or where
// that is empty the PCI device of its pci_address). Never fails: each field
// carries its state; without the files (a kernel without CONFIG_PM) state
// is unsupported.
void orvik_read_runtime_pm(const orvik_gpu *gpu, orvik_runtime_pm *pm);

// 1 while the device is suspended or on its way there: a read that resumes
// it would undo (or abort) what the kernel has decided.
int orvik_runtime_pm_asleep(const orvik_runtime_pm *pm);

// Reads gpu's runtime PM and answers orvik_runtime_pm_asleep: for a reader
// that wants to know only whether a read of its own would wake the card.
int orvik_gpu_asleep(const orvik_gpu *gpu);

// The PM core's word ("active", "suspended", ...); "unknown" otherwise.
const char *orvik_runtime_status_name(orvik_runtime_status status);

}  // extern "C"
