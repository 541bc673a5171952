// Who a process is to polkit: its id, the start time the kernel gives it
// (field 22 of /proc/PID/stat, in clock ticks since boot) and its user.
// Together they name one process even after its id is reused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The start time of a /proc/PID/stat text, copied into out. False when the
// text has no ")" followed by a blank, too few fields, or the field does
// not fit.
bool orvik_stat_start_time(const char *stat, char *out, size_t size);

// Writes polkit's subject "PID,START,UID" of a process into out: pid, its
// start time read from /proc/PID/stat (through the kernel seam) and uid.
// False when the stat file cannot be read or parsed, or out is too small.
bool orvik_process_subject(pid_t pid, uid_t uid, char *out, size_t size);
// The same for the calling process (/proc/self/stat, its id and real user).
bool orvik_own_subject(char *out, size_t size);

// The effective capability set of the calling process: the CapEff line of
// /proc/self/status (through the kernel seam). False when the file cannot
// be read or has no such line.
bool orvik_own_effective_capabilities(uint64_t *mask);
// Whether the calling process holds CAP_PERFMON or CAP_SYS_ADMIN, the
// capabilities the kernel asks for before it gives engine counters, the
// CPU's energy counters or (i915 free, xe used) the drivers' memory figures.
bool orvik_own_perfmon();
