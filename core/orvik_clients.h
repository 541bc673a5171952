// Which processes use a GPU: the DRM clients the kernel reports in
// /proc/PID/fdinfo, with their busy share per engine class and their
// graphics and system memory, from two successive readings.
//
// Only processes whose descriptors the caller may read take part (its own
// processes, for an ordinary user); the others are counted as hidden.
#pragma once

#include "orvik_fdinfo.h"
#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

enum : size_t {
    // clients of one GPU in one reading
    ORVIK_MAX_CLIENTS = 256,
};

// One DRM client of the GPU. A client reachable through several descriptors,
// or shared by several processes after fork, appears once, under the
// lowest process id that holds it.
struct orvik_client {
    uint64_t client_id;
    int32_t pid;
    char name[64];  // the process's comm, made valid UTF-8
    // Percent of the class's capacity since the previous reading;
    // unavailable on the first reading of a client and while its counter is
    // below the largest value read before (which stays the baseline).
    orvik_reading busy[ORVIK_ENGINE_CLASSES];
    // Sum of the valid class shares: the order of "who uses the GPU most".
    double total_busy;
    // Resident bytes in device memory (local, vram) and in system memory
    // (system, gtt); unsupported when the kernel reports no memory.
    orvik_size_reading gpu_memory;
    orvik_size_reading system_memory;
};

struct orvik_client_list {
    // valid when /proc could be listed; otherwise the reason
    orvik_state state;
    orvik_client clients[ORVIK_MAX_CLIENTS];
    size_t count;
    int32_t truncated;
    // Bit (1 << class) for every engine class the GPU reports for any client.
    uint32_t classes;
    // Processes whose descriptors may not be read (other users').
    size_t hidden;
    // DRM descriptors on a runtime-suspended card, whose fdinfo was not
    // read: xe's show_run_ticks resumes the card for every read
    // (docs/runtime-pm.md). A sleeping card runs nothing.
    size_t sleeping;
};

// The reader's state between readings: the processes and descriptors seen
// so far, and each client's counters. Its memory is taken once, in new.
struct orvik_clients;

orvik_clients *orvik_clients_new(void);
void orvik_clients_free(orvik_clients *reader);

// Reads the clients of the GPU with this PCI address ("0000:03:00.0").
// Allocation-free. New processes are looked at whole; young ones and those
// holding a GPU descriptor get their new descriptors looked at; descriptors
// known to be something else than a DRM node are not looked at again except
// a few hundred per reading, in turn, which finds the GPU descriptors that
// older processes open later within a bounded number of readings.
void orvik_clients_read(orvik_clients *reader, const char *pci_address, orvik_client_list *list);

// Makes the list one entry per process: the clients a process holds (a
// compositor's card and render node, say) are added up into the first of
// them. A share or a memory size is valid when any of the clients had it
// valid, and is the sum of the valid ones; the list keeps its order.
void orvik_clients_by_process(orvik_client_list *list);

// Forgets every client's counters: the next reading gives no shares, as the
// first one does. For a reader that was not read for a while, whose shares
// would otherwise average over the whole pause.
void orvik_clients_restart(orvik_clients *reader);

// "render", "copy", "video", "video-enhance", "compute", "other"; "unknown".
const char *orvik_engine_class_name(orvik_engine_class engine_class);

}  // extern "C"
