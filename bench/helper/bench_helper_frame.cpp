// CPU time of one helper frame on the simulated Arc A380: clearing the
// sample, reading graphics memory and engines, writing the frame and
// flushing it; beside it the same card as an SR-IOV host with two VFs
// enabled (three more counter groups and fifteen FUNCTION lines); and the
// frame writer alone on a full engine table.
#include "machine.h"
#include "orvik_monitor_helper.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

struct output {
    output() : file(fopen("/dev/null", "w")) {}
    ~output() { fclose(file); }
    FILE *file;
};

void frames(benchmark::State &state, const char *machine_name)
{
    sim::Machine machine(machine_name);
    static orvik_gpu_list gpus;
    orvik_gpu_detect(&gpus);
    const orvik_gpu *gpu = orvik_gpu_find(&gpus, "0000:03:00.0");
    const orvik_backend *backend = gpu ? orvik_backend_get(gpu->driver) : nullptr;
    if (!backend) {
        state.SkipWithError("simulated Arc A380 not detected");
        return;
    }
    output out;
    static orvik_sample sample;
    static orvik_engine_counters counters;
    static orvik_rapl_counters rapl;
    orvik_engine_counters_init(&counters);
    orvik_rapl_counters_init(&rapl);
    uint64_t sequence = 0;
    for (auto _ : state) {
        orvik_helper_read_frame(&counters, &rapl, gpu, backend, &sample);
        orvik_helper_write_frame(out.file, ++sequence, gpu, &sample);
        fflush(out.file);
    }
    state.counters["engines"] = static_cast<double>(sample.engine_count);
    state.counters["functions"] = static_cast<double>(sample.function_count);
    orvik_engine_counters_cleanup(&counters);
    orvik_rapl_counters_cleanup(&rapl);
}

void BM_HelperFrameArcA380(benchmark::State &state)
{
    frames(state, "a380");
}
BENCHMARK(BM_HelperFrameArcA380);

void BM_HelperFrameSriovHost(benchmark::State &state)
{
    frames(state, "sriov-xe");
}
BENCHMARK(BM_HelperFrameSriovHost);

void BM_HelperWriteFullFrame(benchmark::State &state)
{
    orvik_gpu gpu{};
    strcpy(gpu.pci_address, "0000:03:00.0");
    gpu.driver = ORVIK_DRIVER_XE;
    static orvik_sample sample;
    orvik_monitor_init(&sample);
    sample.vram_total = {6ull << 30, ORVIK_STATE_VALID};
    sample.vram_used = {1ull << 30, ORVIK_STATE_VALID};
    sample.vram_free = {5ull << 30, ORVIK_STATE_VALID};
    sample.vram_visible = {256ull << 20, ORVIK_STATE_VALID};
    sample.vram_percent = orvik_value(16.666667);
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        snprintf(sample.engines[i].name, sizeof sample.engines[i].name, "gt%zu-vcs%zu-busy", i / 64, i % 64);
        sample.engines[i].busy = orvik_value(static_cast<double>(i % 100) + 0.25);
    }
    sample.engine_count = ORVIK_MAX_ENGINES;
    output out;
    uint64_t sequence = 0;
    for (auto _ : state) {
        orvik_helper_write_frame(out.file, ++sequence, &gpu, &sample);
        fflush(out.file);
    }
}
BENCHMARK(BM_HelperWriteFullFrame);

}  // namespace

BENCHMARK_MAIN();
