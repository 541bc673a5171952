// Where a GPU's engine load comes from, in the order the kernel gives it:
// the driver's PMU (i915; xe from 6.15, with or without its function
// field), else the busy share per engine class of the DRM clients whose
// fdinfo the caller may read ("engine load of your programs"; xe from
// 6.11), else nothing, with the release from which the kernel counts.
#pragma once

#include "orvik_clients.h"
#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// orvik_engine_source is in orvik_monitor.h, beside the sample that
// carries it.

// The engine load per class from the clients of one reading.
struct orvik_class_load {
    // Bit (1 << class) for every class a client reports engine keys for;
    // 0 when no readable client has any (a kernel without them, or no
    // program of the caller's using the GPU).
    uint32_t classes;
    // Percent of the class's capacity, summed over the clients (at most
    // 100); unavailable until a client has two readings of the class.
    orvik_reading busy[ORVIK_ENGINE_CLASSES];
    size_t clients;  // clients in the list
    size_t hidden;   // processes whose descriptors could not be read
};

// Sums the clients' shares per class.
void orvik_class_load_from_clients(const orvik_client_list *list, orvik_class_load *load);

// Whether the sample holds PMU engines the caller may read (an engine
// whose counter is refused for lack of CAP_PERFMON is not).
bool orvik_engines_readable(const orvik_sample *sample);

// The source of the engine load for a sample whose PMU engines were read
// (engine_count) and the clients' load beside it (may be null): the PMU
// where its counters are readable, else the clients where they report
// engine keys, else the PMU whose counters are refused, else none.
orvik_engine_source orvik_engine_source_of(const orvik_sample *sample, const orvik_class_load *load);

// Writes the clients' load as the sample's engines (in place of refused or
// missing PMU engines), one per class the clients report, named as the
// PMU names a class's first engine ("rcs0-busy"; the readers of engine
// names know them), busy as summed. Nothing for a sample with readable
// PMU engines; returns the engines written.
size_t orvik_class_load_as_engines(const orvik_class_load *load, orvik_sample *sample);

// The stable word of a source for labels and texts: "pmu", "fdinfo",
// "none".
const char *orvik_engine_source_name(orvik_engine_source source);

// The first kernel release whose driver gives engine counters through the
// PMU ("6.15" for xe, "4.16" for i915) and through fdinfo ("6.11" for xe,
// "5.19" for i915); empty for another driver.
const char *orvik_engine_pmu_release(orvik_driver driver);
const char *orvik_engine_fdinfo_release(orvik_driver driver);

}  // extern "C"
