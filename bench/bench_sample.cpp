// Cost of one direct sample of the simulated Arc A380 (sensors, clocks and
// graphics memory, as the desktop application takes it on every tick),
// beside its floor: opening, reading and closing the same kernel files
// without any parsing or lookup. Goal: the sample costs at most 1.5 times
// the floor. Also the steady-state cost of reading the engine counters,
// and the GT reader (every GT's clocks, idle counter and throttle reasons)
// beside the floor of the files it reads.
#include "machine.h"
#include "orvik_monitor.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Fixture {
    sim::Machine machine{"a380"};
    orvik_gpu gpu{};

    Fixture()
    {
        orvik_gpu_list list;
        orvik_gpu_detect(&list);
        gpu = list.gpus[0];
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void direct_sample(benchmark::State &state)
{
    const orvik_gpu &gpu = fixture().gpu;
    static orvik_sample sample;
    for (auto _ : state) {
        orvik_monitor_init(&sample);
        orvik_read_sensors(&gpu, &sample);
        orvik_xe_read_frequencies(&gpu, &sample);
        orvik_xe_read_memory(&gpu, &sample);
        benchmark::DoNotOptimize(sample.vram_total.value);
    }
    if (sample.gpu_temperature.state != ORVIK_STATE_VALID || sample.actual_frequency.state != ORVIK_STATE_VALID ||
        sample.vram_total.state != ORVIK_STATE_VALID)
        state.SkipWithError("the simulated A380 did not give a full sample");
}
BENCHMARK(direct_sample);

// The three parts of the sample on their own.
template <int (*reader)(const orvik_gpu *, orvik_sample *)>
void one_reader(benchmark::State &state)
{
    const orvik_gpu &gpu = fixture().gpu;
    static orvik_sample sample;
    for (auto _ : state) {
        reader(&gpu, &sample);
        benchmark::DoNotOptimize(sample.timestamp_ns);
    }
}
BENCHMARK(one_reader<orvik_read_sensors>)->Name("sensors");
BENCHMARK(one_reader<orvik_xe_read_frequencies>)->Name("frequencies");
BENCHMARK(one_reader<orvik_xe_read_memory>)->Name("memory");

// Every file the sample opens, missing ones included, and the render node,
// by the paths the readers name them with (through /sys/class/drm).
void floor_open_read_close(benchmark::State &state)
{
    const sim::Machine &machine = fixture().machine;
    const sim::Gpu &arc = machine.gpus()[0];
    const std::string device = machine.tree().path(fixture().gpu.sysfs_path);
    const std::string hwmon = device + "/hwmon/hwmon" + std::to_string(2 + atoi(arc.card.c_str() + 4)) + "/";
    const std::string freq0 = device + "/tile0/gt0/freq0/";
    std::vector<std::string> files;
    for (const char *name : {"name", "temp2_input", "fan1_input", "fan2_input", "temp2_label", "temp3_label",
                             "temp3_input", "in1_input", "power1_label", "power2_label", "power2_max",
                             "power2_input", "energy2_input"})
        files.push_back(hwmon + name);
    for (const char *name : {"act_freq", "cur_freq", "min_freq", "max_freq", "throttle/status"})
        files.push_back(freq0 + name);
    const std::string node = machine.tree().path(sim::render_node(arc));

    char buffer[128];
    for (auto _ : state) {
        for (const std::string &file : files) {
            int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
                close(fd);
            }
        }
        int fd = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0)
            close(fd);
    }
}
BENCHMARK(floor_open_read_close);

void gts(benchmark::State &state)
{
    const orvik_gpu &gpu = fixture().gpu;
    static orvik_sample sample;
    static orvik_gt_history history;
    orvik_gt_history_init(&history);
    // The first reading has nothing to compare the idle counter with.
    orvik_read_gts(&history, &gpu, &sample);
    for (auto _ : state) {
        orvik_read_gts(&history, &gpu, &sample);
        benchmark::DoNotOptimize(sample.gt_count);
    }
    if (sample.gt_count != 1 || sample.gts[0].idle.state != ORVIK_STATE_VALID ||
        sample.gts[0].throttle_reasons.state != ORVIK_STATE_VALID)
        state.SkipWithError("the simulated A380 did not give its GT");
}
BENCHMARK(gts);

// The GT's files the reader reads (it keeps where they are between
// readings and lists no directory).
void floor_gt_files(benchmark::State &state)
{
    const std::string device = fixture().machine.tree().path(fixture().gpu.sysfs_path);
    const std::string gt = device + "/tile0/gt0/";
    std::vector<std::string> files;
    for (const char *name : {"gtidle/name", "freq0/act_freq", "freq0/cur_freq", "gtidle/idle_residency_ms",
                             "gtidle/idle_status", "freq0/throttle/reason_pl1", "freq0/throttle/reason_thermal"})
        files.push_back(gt + name);
    char buffer[128];
    for (auto _ : state) {
        for (const std::string &file : files) {
            int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
                close(fd);
            }
        }
    }
}
BENCHMARK(floor_gt_files);

void engines_steady_state(benchmark::State &state)
{
    const orvik_gpu &gpu = fixture().gpu;
    static orvik_sample sample;
    static orvik_engine_counters counters;
    orvik_engine_counters_init(&counters);
    orvik_xe_read_engines(&counters, &gpu, &sample);
    for (auto _ : state) {
        orvik_xe_read_engines(&counters, &gpu, &sample);
        benchmark::DoNotOptimize(sample.engine_count);
    }
    orvik_engine_counters_cleanup(&counters);
}
BENCHMARK(engines_steady_state);

}  // namespace

BENCHMARK_MAIN();
