// The exporter's own process figures, named as every Prometheus client
// library names them (process_cpu_seconds_total, ...).
#pragma once

#include <cstdint>

struct orvik_exporter_process {
    // Each figure is left out of the page when false.
    bool have_cpu;
    double cpu_seconds;
    bool have_memory;
    uint64_t resident_bytes;
    uint64_t virtual_bytes;
    bool have_fds;
    uint64_t open_fds;
    bool have_max_fds;
    uint64_t max_fds;
    // Unix time of the process's start; 0 for unknown.
    double start_time;
};

// Reads the figures now; start_time is what the program noted at its start.
void orvik_exporter_process_read(orvik_exporter_process *out, double start_time);
