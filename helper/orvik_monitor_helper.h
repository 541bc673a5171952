// orvik-monitor-helper: measures one GPU's graphics memory, engine
// utilisation and (for the integrated GPU) the CPU package's GPU and
// package power every 500 ms and writes them to standard output as a line
// protocol. It runs as an ordinary user whose only capability is
// CAP_PERFMON and refuses everything else.
#pragma once

#include "orvik_helper_polkit.h"
#include "orvik_helper_protocol.h"
#include "orvik_monitor.h"

#include <cstdint>
#include <cstdio>

extern "C" {

// Exit statuses of the program; 6 and 7, those of its authorization
// check, are in orvik_helper_protocol.h.
enum : int {
    ORVIK_HELPER_EXIT_OK = 0,
    ORVIK_HELPER_EXIT_USAGE = 2,
    ORVIK_HELPER_EXIT_NO_GPU = 3,
    ORVIK_HELPER_EXIT_IO = 4,
    ORVIK_HELPER_EXIT_SECURITY = 5,
};

// Chooses the backend for a driver; the program uses orvik_backend_get.
typedef const orvik_backend *(*orvik_helper_backend_lookup)(orvik_driver driver);

// How often a streaming helper asks polkit again: an answer withdrawn
// (a session that became inactive, a kept administrator's answer that
// expired or was revoked) ends the stream within this time. One check is a
// pkcheck run or two, some tens of milliseconds of work once a minute.
inline constexpr uint32_t ORVIK_HELPER_RECHECK_MS = 60000;

// The installed program: checks, polkit's answer through /usr/bin/pkcheck,
// header, sampling loop with polkit asked again every
// ORVIK_HELPER_RECHECK_MS and whenever the helper's parent changes,
// closing line. Returns the exit status.
int orvik_helper_run(int argc, char **argv);
// The same with another backend lookup and another authorization check:
// the programs of the test build, which run without polkit, pass their own.
int orvik_helper_run_with(int argc, char **argv, orvik_helper_backend_lookup lookup,
                          orvik_helper_authorize authorize);
// The same with another interval between the checks while streaming: for
// test builds only, which need not wait a minute for a withdrawn answer.
int orvik_helper_run_rechecked(int argc, char **argv, orvik_helper_backend_lookup lookup,
                               orvik_helper_authorize authorize, uint32_t recheck_ms);

// 1 when text is a PCI address in the strict form DDDD:BB:SS.F (lower-case
// hexadecimal, device 00 to 1f, function 0 to 7), else 0.
int orvik_helper_valid_pci(const char *text);

// 1 and *count set when text is a sample count (decimal digits only,
// 1 to ORVIK_HELPER_MAX_SAMPLES), else 0 with *count untouched.
int orvik_helper_parse_count(const char *text, uint64_t *count);

// Takes one sample: clears it, reads graphics memory (only when the GPU
// has a render node), the engines and the CPU package's energy counters
// through the caller's counters (either may be null: no such reading).
// While the GPU is runtime suspended only the CPU's counters are read:
// graphics memory and engines stay unavailable rather than wake the card.
void orvik_helper_read_frame(orvik_engine_counters *counters, orvik_rapl_counters *rapl, const orvik_gpu *gpu,
                             const orvik_backend *backend, orvik_sample *sample);

// Writes one frame (BEGIN, four MEM, VAL, two POWER, ENGINE and FUNCTION
// lines, END) to out by the protocol's value rules. Does not flush; write
// errors show at the flush.
void orvik_helper_write_frame(FILE *out, uint64_t sequence, const orvik_gpu *gpu, const orvik_sample *sample);

}  // extern "C"
