// The CPU's energy (RAPL: the GPU and package power) and the SR-IOV
// functions' engine loads, handed out by the helper no finer than once a
// second per machine, with one decimal.
//
// Why: the kernel keeps the CPU's energy counters for privileged processes
// (the powercap files are root's only since the power side channel,
// CVE-2020-8694, through which fine-grained energy readings reveal what
// the CPU computes). The helper holds CAP_PERFMON, polkit grants it to
// every active local user without a password, and anyone may start as
// many helpers as they like: a rate per helper would be no limit at all.
// So one helper at a time on the whole machine hands these readings out.
// It takes an exclusive lock (flock) on its own program file, which it
// opens read-only through /proc/self/exe: the file capability sits on that
// one root-owned inode (a copy of the program does not carry it, a hard
// link is the same inode), so every helper that can read the counters
// contends for the same lock, and no user can make another lock file for
// it. The other helpers report these readings as unavailable until the
// lock is free. The holder reads them at most once a second, over a window
// of at least a second, and repeats the window's values until the next
// one; watts and shares are rounded to one decimal, which is all a window
// of a second shows with any meaning.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

// The shortest window the helper hands out.
inline constexpr uint64_t ORVIK_HELPER_ENERGY_WINDOW_NS = 1000000000ULL;

struct orvik_helper_energy {
    int32_t lock_fd;    // the helper's program, opened read-only; -1 before
    int32_t held;       // 1 while this helper holds the machine's lock
    int32_t have_window;
    uint64_t window_ns; // when the current window's values were taken
    orvik_reading gpu_power;
    orvik_reading package_power;
    // The functions as the last window gave them, with their ticks then.
    size_t function_count;
    orvik_function_busy functions[ORVIK_MAX_FUNCTIONS];
    int32_t have_ticks;
};

void orvik_helper_energy_init(orvik_helper_energy *energy);
// Lets the lock go.
void orvik_helper_energy_cleanup(orvik_helper_energy *energy);

// After the frame's engines and functions were read into sample: the
// CPU's energy through rapl and the functions' shares by the rule above,
// at now_ns on the kernel seam's monotonic clock. Without the lock both
// powers and every function's shares are unavailable (value 0).
void orvik_helper_energy_read(orvik_helper_energy *energy, orvik_rapl_counters *rapl, const orvik_gpu *gpu,
                              uint64_t now_ns, orvik_sample *sample);

// value rounded to one decimal.
double orvik_helper_one_decimal(double value);
