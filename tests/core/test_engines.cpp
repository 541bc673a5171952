// Engine counters of both drivers: discovery, the busy share between two
// calls, every failure of a counter, and the counters object's life.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "sim.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using orvik::uapi::perf_group_read;
using orvik::uapi::perf_single_read;

constexpr uint64_t SECOND = 1000000000ULL;
constexpr orvik_state V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED, U = ORVIK_STATE_UNSUPPORTED,
                      E = ORVIK_STATE_ERROR, A = ORVIK_STATE_UNAVAILABLE;

size_t open_descriptors()
{
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

class Engines : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(100 * SECOND);
    }
    void TearDown() override
    {
        orvik_engine_counters_cleanup(&xe_counters);
        orvik_engine_counters_cleanup(&i915_counters);
        orvik_sys_set_root("");
    }

    // One counters object per driver, so that a test can measure one GPU
    // of each side by side.
    orvik_engine_counters &counters(const orvik_gpu &gpu)
    {
        return gpu.driver == ORVIK_DRIVER_XE ? xe_counters : i915_counters;
    }
    void cleanup()
    {
        orvik_engine_counters_cleanup(&xe_counters);
        orvik_engine_counters_cleanup(&i915_counters);
    }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    int read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        return gpu.driver == ORVIK_DRIVER_XE ? orvik_xe_read_engines(&xe_counters, &gpu, &sample)
                                              : orvik_i915_read_engines(&i915_counters, &gpu, &sample);
    }

    void expect_all(orvik_state state)
    {
        for (size_t i = 0; i < sample.engine_count; ++i)
            EXPECT_EQ(sample.engines[i].busy.state, state) << sample.engines[i].name;
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_sample sample;
    orvik_engine_counters xe_counters{};
    orvik_engine_counters i915_counters{};
};

// Engine index 0 of the simulated i915 GPU is rcs0-busy.
void set_busy(sim::Gpu &gpu, const char *event, double busy)
{
    for (sim::PmuEvent &e : gpu.pmu_events)
        if (e.name == event)
            e.busy = busy;
}

TEST_F(Engines, I915QuarterSecondBusyPerSecond)
{
    // Address 0000:03:00.0 selects the PMU directory i915_0000_03_00.0.
    sim::Gpu simulated = sim::i915_igpu("card0", "0000:03:00.0", 128);
    simulated.pci_path = "pci0000:00/0000:00:01.0/0000:03:00.0";
    orvik_gpu gpu = add(simulated);
    ASSERT_TRUE(tree.path(sim::pmu_dir(simulated)).find("i915_0000_03_00.0") != std::string::npos);
    set_busy(*kernel.find(simulated.pci), "rcs0-busy", 0.25);

    ASSERT_EQ(read(gpu), 1);
    const char *names[] = {"bcs0-busy", "rcs0-busy", "vcs0-busy", "vcs1-busy", "vecs0-busy"};
    ASSERT_EQ(sample.engine_count, 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(sample.engines[i].name, names[i]);
    expect_all(A);

    // Counters are opened as the i915 PMU wants them.
    ASSERT_EQ(kernel.opened().size(), 5u);
    const sim::PerfOpen &first = kernel.opened()[0];
    EXPECT_EQ(first.type, simulated.pmu_type);
    EXPECT_EQ(first.config, 0x1000u);
    EXPECT_EQ(first.read_format, 3u);
    EXPECT_FALSE(first.disabled);
    EXPECT_EQ(first.cpu, 0);
    EXPECT_EQ(first.group_fd, -1);

    const uint64_t busy_before = sample.engines[1].busy_count;
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 1);
    EXPECT_EQ(sample.engines[1].busy.state, V);
    EXPECT_DOUBLE_EQ(sample.engines[1].busy.value, 25.0);
    // The counter behind the share: busy nanoseconds.
    EXPECT_EQ(sample.engines[1].counter_state, V);
    EXPECT_EQ(sample.engines[1].busy_count - busy_before, SECOND / 4);
    EXPECT_EQ(sample.engines[2].busy.state, V);
    EXPECT_DOUBLE_EQ(sample.engines[2].busy.value, 12.0);
    EXPECT_EQ(kernel.perf_opens(), 5u);
}

TEST_F(Engines, I915IntegratedGpuPmuHasThePlainName)
{
    // i915 registers the integrated GPU's PMU as "i915"; a discrete card's
    // PMU carries its address and it never takes the integrated one's.
    sim::Gpu integrated = sim::i915_igpu();
    ASSERT_EQ(sim::pmu_dir(integrated), "/sys/bus/event_source/devices/i915");
    sim::Gpu discrete = sim::i915_igpu("card1", "0000:03:00.0", 129);
    discrete.pci_path = "pci0000:00/0000:00:01.0/0000:03:00.0";
    discrete.device = 0x56a5;
    discrete.pmu_type = 0;  // its PMU is missing
    orvik_gpu igpu = add(integrated), card = add(discrete);
    set_busy(*kernel.find(integrated.pci), "rcs0-busy", 0.5);

    ASSERT_EQ(read(igpu), 1);
    ASSERT_EQ(sample.engine_count, 5u);
    kernel.advance(SECOND);
    ASSERT_EQ(read(igpu), 1);
    EXPECT_EQ(sample.engines[1].busy.state, V);
    EXPECT_DOUBLE_EQ(sample.engines[1].busy.value, 50.0);

    orvik_engine_counters other{};
    EXPECT_EQ(orvik_i915_read_engines(&other, &card, &sample), 0);
    EXPECT_EQ(sample.engine_count, 0u);
    orvik_engine_counters_cleanup(&other);

    // An address-named PMU at the integrated address is taken first.
    cleanup();
    const std::string named = "/sys/bus/event_source/devices/i915_0000_00_02.0";
    tree.write(named + "/type", "26\n");
    tree.write(named + "/events/rcs0-busy", "config=0x0\n");
    ASSERT_EQ(read(igpu), 1);
    ASSERT_EQ(sample.engine_count, 1u);
    EXPECT_STREQ(sample.engines[0].name, "rcs0-busy");
}

TEST_F(Engines, I915CounterReadStates)
{
    sim::Gpu simulated = sim::i915_igpu();
    orvik_gpu gpu = add(simulated);
    // Each step rewrites what the kernel answers for rcs0-busy (engine 1).
    const struct {
        const char *name;
        int64_t value;
        uint64_t running;
        ssize_t bytes;
        orvik_state state;
        double busy;
    } steps[] = {
        {"first read", 1000, 1000, 24, A, 0},
        {"quarter", 1250, 2000, 24, V, 25.0},
        {"backwards", 1200, 3000, 24, E, 0},
        {"from the new reference", 1700, 4000, 24, V, 50.0},
        {"time running stood still", 1800, 4000, 24, A, 0},
        {"idle", 1800, 5000, 24, V, 0.0},
        {"faster than time", 3000, 6000, 24, E, 0},
        {"short read", 3000, 7000, 16, E, 0},
        {"no history after a short read", 3100, 8000, 24, A, 0},
        {"full", 4100, 9000, 24, V, 100.0},
        // Counter and time read a hair apart: full, not an error.
        {"a hair above full", 10004101, 10009000, 24, V, 100.0},
        {"one percent above full", 11014101, 11009000, 24, V, 100.0},
        {"two percent above full", 12034101, 12009000, 24, E, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Every counter answers the same; engine 1 (rcs0-busy) is checked.
        kernel.perf_read_hook = [&](int, void *buffer, ssize_t *result) {
            perf_single_read values{static_cast<uint64_t>(step.value), step.running, step.running};
            memcpy(buffer, &values, sizeof values);
            *result = step.bytes;
        };
        ASSERT_EQ(read(gpu), 1);
        EXPECT_EQ(sample.engines[1].busy.state, step.state);
        EXPECT_DOUBLE_EQ(sample.engines[1].busy.value, step.busy);
        // The cumulative counter is what the kernel gave whenever the read
        // was full, also where the share is unavailable or an error.
        const orvik_engine &engine = sample.engines[1];
        EXPECT_EQ(engine.counter_state, step.bytes == 24 ? V : E);
        EXPECT_EQ(engine.busy_count, step.bytes == 24 ? static_cast<uint64_t>(step.value) : 0u);
        EXPECT_EQ(engine.total_count, 0u);
    }
}

TEST_F(Engines, I915CountersThatCannotOpen)
{
    sim::Gpu simulated = sim::i915_igpu();
    orvik_gpu gpu = add(simulated);
    const struct {
        int error;
        orvik_state state;
    } cases[] = {{EACCES, PD}, {EPERM, PD}, {ENOENT, U}, {ENODEV, U}, {EOPNOTSUPP, U}, {EINVAL, E}, {EMFILE, E}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        cleanup();
        kernel.perf_open_error = [&](const sim::PerfOpen &) { return c.error; };
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(read(gpu), 1);
            EXPECT_EQ(sample.engine_count, 5u);
            expect_all(c.state);
            for (size_t i = 0; i < sample.engine_count; ++i)
                EXPECT_EQ(sample.engines[i].counter_state, c.state);
        }
    }
    // Counters that failed are not retried while the slot lives.
    size_t opens = kernel.perf_opens();
    kernel.perf_open_error = nullptr;
    read(gpu);
    EXPECT_EQ(kernel.perf_opens(), opens);
    expect_all(E);
}

TEST_F(Engines, I915EventDiscovery)
{
    sim::Gpu simulated = sim::i915_igpu();
    orvik_gpu gpu = add(simulated);
    const std::string events = sim::pmu_dir(simulated) + "/events/";
    const std::string long_name = std::string(59, 'x') + "-busy";  // 64 characters
    tree.write(events + long_name, "config=0x0\n");
    tree.write(events + std::string(58, 'y') + "-busy", "config=0x0\n");  // 63: taken
    tree.write(events + "aaa-busy", "busy\n");                              // no config line
    tree.write(events + ".hidden-busy", "config=0x0\n");
    ASSERT_EQ(read(gpu), 1);
    ASSERT_EQ(sample.engine_count, 6u);
    EXPECT_STREQ(sample.engines[0].name, "bcs0-busy");
    EXPECT_STREQ(sample.engines[5].name, (std::string(58, 'y') + "-busy").c_str());

    // More than 128 busy events: the first 128 in name order.
    cleanup();
    for (int i = 0; i < 140; ++i) {
        char name[32];
        snprintf(name, sizeof name, "zz%03d-busy", i);
        tree.write(events + name, "config=0x0\n");
    }
    ASSERT_EQ(read(gpu), 1);
    ASSERT_EQ(sample.engine_count, 128u);
    EXPECT_STREQ(sample.engines[127].name, "zz121-busy");
}

TEST_F(Engines, I915WithoutPmu)
{
    sim::Gpu simulated = sim::i915_igpu();
    orvik_gpu gpu = add(simulated);
    const std::string link = sim::pmu_dir(simulated);
    const std::string type = link + "/type";
    tree.write(type, "many\n");
    EXPECT_EQ(read(gpu), 0);
    EXPECT_EQ(sample.engine_count, 0u);
    tree.remove(type);
    EXPECT_EQ(read(gpu), 0);
    // Discovery is tried again on the next call.
    tree.write(type, std::to_string(simulated.pmu_type) + "\n");
    EXPECT_EQ(read(gpu), 1);
    EXPECT_EQ(sample.engine_count, 5u);

    // An xe GPU passed to the i915 reader claims nothing.
    orvik_gpu other = gpu;
    other.driver = ORVIK_DRIVER_XE;
    sample.engine_count = 7;
    EXPECT_EQ(orvik_i915_read_engines(&i915_counters, &other, &sample), 0);
    EXPECT_EQ(sample.engine_count, 0u);
    other = gpu;
    other.pci_address[0] = '\0';
    EXPECT_EQ(orvik_i915_read_engines(&i915_counters, &other, &sample), 0);
    EXPECT_EQ(orvik_i915_read_engines(&i915_counters, nullptr, &sample), 0);
    EXPECT_EQ(orvik_i915_read_engines(&i915_counters, &gpu, nullptr), 0);
    EXPECT_EQ(orvik_i915_read_engines(nullptr, &gpu, &sample), 0);
}

TEST_F(Engines, CountersFollowTheGpuTheyAreGiven)
{
    // Three GPUs through one counters object: each change of GPU closes the
    // counters of the GPU before and starts the new one's afresh.
    sim::Gpu first = sim::i915_igpu("card0", "0000:00:02.0", 128);
    sim::Gpu second = sim::i915_igpu("card1", "0000:00:03.0", 129);
    second.pci_path = "pci0000:00/0000:00:03.0";
    second.pmu_type = 28;
    orvik_gpu one = add(first), two = add(second), arc = add(sim::arc_a380("card2", "0000:03:00.0", 130));
    orvik_engine_counters shared;
    orvik_engine_counters_init(&shared);
    const struct {
        const orvik_gpu *gpu;
        size_t engines, open;
        orvik_state state;
    } steps[] = {
        {&one, 5, 5, A}, {&one, 5, 5, V}, {&two, 5, 5, A}, {&two, 5, 5, V},
        {&arc, 7, 14, A}, {&arc, 7, 14, V}, {&one, 5, 5, A},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.gpu->pci_address);
        orvik_monitor_init(&sample);
        int got = step.gpu->driver == ORVIK_DRIVER_XE ? orvik_xe_read_engines(&shared, step.gpu, &sample)
                                                       : orvik_i915_read_engines(&shared, step.gpu, &sample);
        ASSERT_EQ(got, 1);
        EXPECT_EQ(sample.engine_count, step.engines);
        EXPECT_EQ(kernel.open_counters(), step.open);
        EXPECT_STREQ(shared.pci_address, step.gpu->pci_address);
        expect_all(step.state);
        kernel.advance(SECOND);
    }
    orvik_engine_counters_cleanup(&shared);
    EXPECT_EQ(kernel.open_counters(), 0u);
    EXPECT_EQ(shared.count, 0u);
}

TEST_F(Engines, XeActiveAndTotalTicks)
{
    sim::Gpu arc = sim::arc_a380();
    arc.engines = {{0, 0, 0, 0.25}, {5, 0, 0, 0.5}, {3, 1, 1, 0.5}, {2, 0, 0, 0}};
    orvik_gpu gpu = add(arc);
    ASSERT_EQ(read(gpu), 1);
    ASSERT_EQ(sample.engine_count, 3u);  // class 5 is not listed
    EXPECT_STREQ(sample.engines[0].name, "gt0-rcs0-busy");
    EXPECT_STREQ(sample.engines[1].name, "gt1-vecs1-busy");
    EXPECT_STREQ(sample.engines[2].name, "gt0-vcs0-busy");
    expect_all(A);

    // Leader (active ticks, disabled) and member (total ticks) per engine.
    ASSERT_EQ(kernel.opened().size(), 6u);
    const sim::PerfOpen &leader = kernel.opened()[2], &member = kernel.opened()[3];
    EXPECT_EQ(leader.config, 0x02u | 1u << 12 | 3u << 20 | 1ULL << 60);
    EXPECT_EQ(member.config, 0x03u | 1u << 12 | 3u << 20 | 1ULL << 60);
    EXPECT_EQ(leader.read_format, 11u);
    EXPECT_EQ(member.read_format, 11u);
    EXPECT_TRUE(leader.disabled);
    EXPECT_FALSE(member.disabled);
    EXPECT_EQ(leader.group_fd, -1);
    EXPECT_GE(member.group_fd, 0);
    EXPECT_EQ(leader.cpu, 0);

    const orvik_engine before = sample.engines[0];
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 1);
    EXPECT_EQ(sample.engines[0].busy.state, V);
    EXPECT_NEAR(sample.engines[0].busy.value, 25.0, 1e-6);
    // The counters behind the share: GPU ticks at 19.2 MHz.
    EXPECT_EQ(sample.engines[0].counter_state, V);
    EXPECT_EQ(sample.engines[0].total_count - before.total_count, 19200000u);
    EXPECT_EQ(sample.engines[0].busy_count - before.busy_count, 4800000u);
    EXPECT_NEAR(sample.engines[1].busy.value, 50.0, 1e-6);
    EXPECT_EQ(sample.engines[2].busy.state, V);
    EXPECT_DOUBLE_EQ(sample.engines[2].busy.value, 0.0);
}

// The engine counters on every release of the kernel matrix: i915's
// engine PMU everywhere; xe's engine events from 6.15 (without the
// function field) and 6.16 (with it); none before 6.15, where the reader
// finds no engines and leaves the source to the fdinfo reader.
struct ReleaseEngines {
    const char *release;
    size_t engines;  // 0: no engine counters on this release
    double render;   // the render engine's busy percent
};

class EngineRelease : public Engines, public ::testing::WithParamInterface<ReleaseEngines> {};

TEST_P(EngineRelease, CountersAsTheReleaseGivesThem)
{
    const ReleaseEngines &c = GetParam();
    const bool xe = std::string(c.release).rfind("xe", 0) == 0;
    sim::Gpu made;
    ASSERT_TRUE(sim::release_gpu(c.release, "card0", xe ? "0000:03:00.0" : "0000:00:02.0", 128, &made));
    const orvik_gpu gpu = add(made);
    ASSERT_NE(gpu.driver, ORVIK_DRIVER_UNKNOWN);
    EXPECT_EQ(read(gpu), c.engines > 0 ? 1 : 0);
    ASSERT_EQ(sample.engine_count, c.engines);
    if (c.engines == 0) {
        EXPECT_EQ(kernel.perf_opens(), 0u);
        return;
    }
    // No counter of these asks for a function: on 6.15 the bits would be
    // ignored, from 6.16 on they select function 0.
    for (const sim::PerfOpen &open : kernel.opened())
        EXPECT_EQ(open.config >> 44 & 0xFFFF, 0u);
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 1);
    // The render engine of each fixture.
    const char *render = xe ? "gt0-rcs0-busy" : "rcs0-busy";
    size_t found = 0;
    for (size_t i = 0; i < sample.engine_count; ++i) {
        if (strcmp(sample.engines[i].name, render) != 0)
            continue;
        ++found;
        EXPECT_EQ(sample.engines[i].busy.state, V);
        EXPECT_NEAR(sample.engines[i].busy.value, c.render, 1e-6);
    }
    EXPECT_EQ(found, 1u);
}

const ReleaseEngines RELEASE_ENGINES[] = {
    {"i915-6.1", 5, 30},  {"i915-6.1-dg2", 7, 20}, {"i915-6.8", 5, 30}, {"i915-6.12", 5, 30},
    {"xe-6.8", 0, 0},     {"xe-6.12", 0, 0},       {"xe-6.15", 7, 35},  {"xe-6.16", 7, 35},
    {"xe-tip", 7, 35},
};

INSTANTIATE_TEST_SUITE_P(Matrix, EngineRelease, ::testing::ValuesIn(RELEASE_ENGINES),
                         [](const ::testing::TestParamInfo<ReleaseEngines> &param) {
                             std::string name = param.param.release;
                             for (char &ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

TEST(EngineMatrix, EveryReleaseHasItsCase)
{
    EXPECT_EQ(std::size(RELEASE_ENGINES), sim::matrix_releases().size());
}

TEST_F(Engines, XeGroupReadStates)
{
    sim::Gpu arc = sim::arc_a380();
    arc.engines = {{0, 0, 0, 0.0}};
    orvik_gpu gpu = add(arc);
    const struct {
        const char *name;
        uint64_t nr, time, active, total;
        ssize_t bytes;
        orvik_state state;
        double busy;
    } steps[] = {
        {"first read", 2, 1000, 100, 1000, 40, A, 0},
        {"300 of 1200", 2, 2000, 400, 2200, 40, V, 25.0},
        {"total did not grow", 2, 3000, 500, 2200, 40, A, 0},
        {"active went backwards", 2, 4000, 450, 3000, 40, E, 0},
        {"total went backwards", 2, 4500, 460, 2900, 40, E, 0},
        {"from the lower total", 2, 5000, 550, 3400, 40, V, 18.0},
        {"more active than total", 2, 6000, 1000, 3500, 40, E, 0},
        {"three values", 3, 7000, 1000, 4000, 40, E, 0},
        {"no history after a bad read", 2, 8000, 1100, 4100, 40, A, 0},
        {"short read", 2, 9000, 1200, 4200, 32, E, 0},
        {"again without history", 2, 10000, 1300, 4300, 40, A, 0},
        {"time running stood still", 2, 10000, 1400, 4400, 40, A, 0},
        {"all idle", 2, 11000, 1400, 4500, 40, V, 0.0},
        {"a hair above full", 2, 12000, 100001402, 100004500, 40, V, 100.0},
        {"one percent above full", 2, 13000, 101011402, 101004500, 40, V, 100.0},
        {"a tenth above full", 2, 14000, 101012502, 101005500, 40, E, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        kernel.perf_read_hook = [&](int, void *buffer, ssize_t *result) {
            perf_group_read values{step.nr, step.time, step.time, step.active, step.total};
            memcpy(buffer, &values, sizeof values);
            *result = step.bytes;
        };
        ASSERT_EQ(read(gpu), 1);
        EXPECT_EQ(sample.engines[0].busy.state, step.state);
        EXPECT_DOUBLE_EQ(sample.engines[0].busy.value, step.busy);
        const bool full = step.bytes == 40 && step.nr == 2;
        const orvik_engine &engine = sample.engines[0];
        EXPECT_EQ(engine.counter_state, full ? V : E);
        EXPECT_EQ(engine.busy_count, full ? step.active : 0u);
        EXPECT_EQ(engine.total_count, full ? step.total : 0u);
    }
}

TEST_F(Engines, XeCountersThatCannotOpen)
{
    sim::Gpu arc = sim::arc_a380();
    arc.engines = {{0, 0, 0, 0.1}, {1, 0, 0, 0.1}};
    orvik_gpu gpu = add(arc);
    // Only the total-ticks counter of the render engine is refused.
    const struct {
        int error;
        orvik_state state;
    } cases[] = {{EACCES, PD}, {EPERM, PD}, {ENODEV, U}, {EINVAL, E}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        cleanup();
        EXPECT_EQ(kernel.open_counters(), 0u);
        kernel.perf_open_error = [&](const sim::PerfOpen &open) {
            return open.group_fd >= 0 && (open.config >> 20 & 0xFF) == 0 ? c.error : 0;
        };
        for (int call = 0; call < 2; ++call) {
            ASSERT_EQ(read(gpu), 1);
            EXPECT_EQ(sample.engines[0].busy.state, c.state);
            EXPECT_EQ(sample.engines[1].busy.state, call == 0 ? A : V);
            kernel.advance(SECOND);
        }
        // The refused engine's leader was closed: only the copy engine's pair is open.
        EXPECT_EQ(kernel.open_counters(), 2u);
    }
}

TEST_F(Engines, XeDiscoveryFailuresOpenNothing)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string pmu = sim::pmu_dir(arc);
    const struct {
        const char *name;
        const char *file;
        const char *content;  // nullptr: removed
    } cases[] = {
        {"gt bits differ", "/format/gt", "config:60-62\n"},
        {"event bits differ", "/format/event", "config:0-10\n"},
        {"class bits differ", "/format/engine_class", "config:20-27,30\n"},
        {"function bits differ", "/format/function", "config:44-58\n"},
        {"no class format", "/format/engine_class", nullptr},
        {"active event id too large", "/events/engine-active-ticks", "event=0x1000\n"},
        {"total event unreadable", "/events/engine-total-ticks", "config=0x3\n"},
        {"negative cpu", "/cpumask", "-1\n"},
        {"no type", "/type", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::add_gpu(tree, arc);  // restores the PMU files
        if (c.content)
            tree.write(pmu + c.file, c.content);
        else
            tree.remove(pmu + c.file);
        EXPECT_EQ(read(gpu), 0);
        EXPECT_EQ(sample.engine_count, 0u);
    }
    EXPECT_EQ(kernel.perf_opens(), 0u);
    EXPECT_EQ(kernel.drm_queries(), 0u);

    // The render node must be the GPU's.
    sim::add_gpu(tree, arc);
    orvik_gpu moved = gpu;
    moved.device_id = 0x56a6;
    EXPECT_EQ(read(moved), 0);
    EXPECT_EQ(kernel.drm_queries(), 0u);
    moved = gpu;
    moved.render_node[0] = '\0';
    EXPECT_EQ(read(moved), 0);
    // An engine query that fails leaves no engines either.
    kernel.ioctl_error = [](unsigned long, void *) { return EIO; };
    EXPECT_EQ(read(gpu), 0);
    EXPECT_EQ(kernel.perf_opens(), 0u);
    kernel.ioctl_error = nullptr;

    // A cpumask of 0-15 opens the counters on CPU 0; "3" on CPU 3.
    tree.write(pmu + "/cpumask", "0-15\n");
    ASSERT_EQ(read(gpu), 1);
    EXPECT_EQ(kernel.opened().front().cpu, 0);
    cleanup();
    tree.write(pmu + "/cpumask", "3\n");
    ASSERT_EQ(read(gpu), 1);
    EXPECT_EQ(kernel.opened().back().cpu, 3);
}

// A PMU's type is the kernel's "%d\n" and nothing else: a number read as
// "%u" would wrap "-1" to 4294967295 and cut "4294967297" to 1, the
// software PMU, and the counters would count something else entirely.
TEST_F(Engines, PmuTypeIsReadStrictly)
{
    const struct {
        const char *text;
        bool taken;
        uint32_t type;
    } cases[] = {
        {"0\n", true, 0},
        {"13\n", true, 13},
        {"13", true, 13},
        {"2147483647\n", true, 2147483647},
        {"-1\n", false, 0},
        {"4294967295\n", false, 0},
        {"4294967297\n", false, 0},
        {"2147483648\n", false, 0},
        {"99999999999999999999\n", false, 0},
        {"+13\n", false, 0},
        {" 13\n", false, 0},
        {"13 \n", false, 0},
        {"013\n", false, 0},
        {"0x0d\n", false, 0},
        {"13\n\n", false, 0},
        {"13\n14\n", false, 0},
        {"13a\n", false, 0},
        {"\n", false, 0},
        {"", false, 0},
        // Texts that "%u" reads as type 2.
        {"2\n", true, 2},
        {"4294967298\n", false, 0},
        {"-4294967294\n", false, 0},
        {"+2\n", false, 0},
        {" 2\n", false, 0},
        {"2junk\n", false, 0},
        {"02\n", false, 0},
        {"00\n", false, 0},
        {"2\n\0", true, 2},
        {"\n2\n", false, 0},
        {"2\t\n", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        uint32_t type = 77;
        EXPECT_EQ(orvik::scan_pmu_type(c.text, &type), c.taken);
        EXPECT_EQ(type, c.taken ? c.type : 77u);
    }

    // Through both readers: a refused type opens no counter; the kernel's
    // own text opens them with its number.
    for (const sim::Gpu &simulated : {sim::i915_igpu(), sim::arc_a380()}) {
        SCOPED_TRACE(simulated.pci);
        const orvik_gpu gpu = add(simulated);
        const std::string type = sim::pmu_dir(simulated) + "/type";
        for (const char *text : {"-1\n", "4294967297\n", "+1\n", "1 \n"}) {
            cleanup();
            tree.write(type, text);
            const size_t opens = kernel.perf_opens();
            EXPECT_EQ(read(gpu), 0) << text;
            EXPECT_EQ(sample.engine_count, 0u) << text;
            EXPECT_EQ(kernel.perf_opens(), opens) << text;
        }
        cleanup();
        tree.write(type, std::to_string(simulated.pmu_type) + "\n");
        ASSERT_EQ(read(gpu), 1);
        ASSERT_FALSE(kernel.opened().empty());
        EXPECT_EQ(kernel.opened().back().type, simulated.pmu_type);
        cleanup();
    }
}

TEST_F(Engines, CleanupClosesEveryCounterAndStartsOver)
{
    size_t baseline = open_descriptors();
    sim::Gpu arc = sim::arc_a380();
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu xe = add(arc);
    orvik_gpu i915 = add(igpu);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(read(xe), 1);
        expect_all(A);
        ASSERT_EQ(read(i915), 1);
        expect_all(A);
        EXPECT_EQ(kernel.open_counters(), 2 * arc.engines.size() + 5);
        kernel.advance(SECOND);
        ASSERT_EQ(read(xe), 1);
        expect_all(V);
        ASSERT_EQ(read(i915), 1);
        expect_all(V);

        cleanup();
        EXPECT_EQ(kernel.open_counters(), 0u);
        EXPECT_EQ(open_descriptors(), baseline);
    }
    cleanup();  // twice is harmless
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST_F(Engines, OneReadPerEnginePerCall)
{
    orvik_gpu xe = add(sim::arc_a380());
    orvik_gpu i915 = add(sim::i915_igpu());
    read(xe);
    read(i915);
    for (int call = 0; call < 3; ++call) {
        size_t before = kernel.perf_reads();
        ASSERT_EQ(read(xe), 1);
        EXPECT_EQ(kernel.perf_reads() - before, sample.engine_count);
        before = kernel.perf_reads();
        ASSERT_EQ(read(i915), 1);
        EXPECT_EQ(kernel.perf_reads() - before, sample.engine_count);
    }
}

}  // namespace
