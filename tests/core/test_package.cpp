// The CPU package that holds an integrated GPU: GPU and package power from
// the CPU's energy counters through perf, and coretemp's package
// temperature. Discrete GPUs never get the package's values.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "orvik_uapi.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr uint64_t CAP_PERFMON = 1ULL << 38;
constexpr orvik_state A = ORVIK_STATE_UNAVAILABLE, V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED,
                      U = ORVIK_STATE_UNSUPPORTED, E = ORVIK_STATE_ERROR;
constexpr char PMU[] = "/sys/devices/power";

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(700 * SECOND);
        sim::write_status(tree, CAP_PERFMON);
        package.pmu_type = 14;
        package.gpu_watts = 2.5;
        package.package_watts = 12;
        package.coretemp = 3;
        package.celsius = 61;
        igpu = add(sim::i915_igpu());
        orvik_rapl_counters_init(&counters);
    }
    void TearDown() override
    {
        orvik_rapl_counters_cleanup(&counters);
        orvik_sys_set_root("");
    }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }
    void install()
    {
        sim::add_package(tree, package);
        kernel.set_package(package);
    }
    const orvik_sample &read_rapl(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        orvik_read_rapl(&counters, &gpu, &sample);
        return sample;
    }
    void expect(const orvik_reading &reading, orvik_state state, double value = 0)
    {
        EXPECT_EQ(reading.state, state) << orvik_state_name(reading.state);
        EXPECT_NEAR(reading.value, value, 1e-6);
    }
    // power and energy of the GPU counter, then of the package counter
    void expect_rapl(orvik_state gpu, orvik_state package_state)
    {
        expect(sample.rapl_gpu_power, gpu);
        expect(sample.rapl_gpu_energy, gpu);
        expect(sample.rapl_package_power, package_state);
        expect(sample.rapl_package_energy, package_state);
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    sim::Package package;
    orvik_gpu igpu{};
    orvik_rapl_counters counters;
    orvik_sample sample;
};

TEST_F(Package, PowerFromTheEnergyCounters)
{
    install();
    read_rapl(igpu);
    // The counters start at 0 when opened: nothing to compare with yet.
    expect(sample.rapl_gpu_power, A);
    expect(sample.rapl_gpu_energy, V, 0);
    ASSERT_EQ(kernel.opened().size(), 2u);
    for (const sim::PerfOpen &open : kernel.opened()) {
        EXPECT_EQ(open.type, 14u);
        EXPECT_EQ(open.cpu, 0);
        EXPECT_EQ(open.group_fd, -1);
    }
    EXPECT_EQ(kernel.opened()[0].config, 0x04u);
    EXPECT_EQ(kernel.opened()[1].config, 0x02u);

    kernel.advance(SECOND / 2);
    read_rapl(igpu);
    expect(sample.rapl_gpu_power, V, 2.5);
    expect(sample.rapl_package_power, V, 12);
    expect(sample.rapl_gpu_energy, V, 1.25);
    expect(sample.rapl_package_energy, V, 6);
    // Opened once; each reading reads each counter once.
    EXPECT_EQ(kernel.perf_opens(), 2u);
    EXPECT_EQ(kernel.perf_reads(), 4u);

    orvik_rapl_counters_cleanup(&counters);
    EXPECT_EQ(kernel.open_counters(), 0u);
    // Opened anew after a cleanup, with nothing to compare with.
    expect(read_rapl(igpu).rapl_package_power, A);

    // A record that was only zeroed owns no descriptor: standard input
    // (descriptor 0) survives its first reading and its cleanup.
    const int standard_input = fcntl(0, F_GETFD);
    orvik_rapl_counters zeroed{};
    orvik_monitor_init(&sample);
    orvik_read_rapl(&zeroed, &igpu, &sample);
    orvik_rapl_counters_cleanup(&zeroed);
    orvik_rapl_counters zeroed_again{};
    orvik_rapl_counters_cleanup(&zeroed_again);
    EXPECT_EQ(fcntl(0, F_GETFD), standard_input);
}

TEST_F(Package, CountersThatMisbehave)
{
    install();
    read_rapl(igpu);
    // A counter that went backwards restarts the comparison from its new
    // value; a short read is an error and forgets the previous value.
    uint64_t divide = 1;
    ssize_t shorten = 0;
    kernel.perf_read_hook = [&](int, void *buffer, ssize_t *result) {
        orvik::uapi::perf_single_read values;
        memcpy(&values, buffer, sizeof values);
        values.value /= divide;
        memcpy(buffer, &values, sizeof values);
        *result -= shorten;
    };
    kernel.advance(SECOND);
    expect(read_rapl(igpu).rapl_package_power, V, 12);
    divide = 4;
    kernel.advance(SECOND);
    expect(read_rapl(igpu).rapl_package_power, A);
    expect(sample.rapl_package_energy, V, 6);
    divide = 1;
    kernel.advance(SECOND);
    expect(read_rapl(igpu).rapl_package_power, V, 30);
    shorten = 8;
    kernel.advance(SECOND);
    read_rapl(igpu);
    expect_rapl(E, E);
    shorten = 0;
    kernel.advance(SECOND);
    expect(read_rapl(igpu).rapl_package_power, A);
}

// What the kernel publishes decides the state; a counter that cannot be
// had is never 0 W.
TEST_F(Package, StatesOfTheKernelsDescription)
{
    const struct {
        const char *what;
        const char *file;     // below the PMU directory; null: none changed
        const char *content;  // null: remove the file
        orvik_state gpu, package_state;
    } cases[] = {
        {"a CPU without a GPU counter", "events/energy-gpu", nullptr, U, V},
        {"another config layout", "format/event", "config:0-15\n", U, U},
        {"an event code beyond the config", "events/energy-gpu", "event=0x104\n", E, V},
        {"a counter of something else", "events/energy-pkg.unit", "Watts\n", V, E},
        {"an event without its scale", "events/energy-pkg.scale", nullptr, V, E},
        {"a scale of 0", "events/energy-gpu.scale", "0\n", E, V},
        {"no CPU to count on", "cpumask", "\n", E, E},
        {"no power PMU", "type", nullptr, U, U},
        {"a type of -1", "type", "-1\n", E, E},
        {"a type that would wrap to the software PMU", "type", "4294967297\n", E, E},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        install();
        if (c.content)
            tree.write(std::string(PMU) + "/" + c.file, c.content);
        else
            tree.remove(std::string(PMU) + "/" + c.file);
        orvik_rapl_counters_cleanup(&counters);
        read_rapl(igpu);
        expect(sample.rapl_gpu_energy, c.gpu);
        expect(sample.rapl_package_energy, c.package_state);
        tree.remove(PMU);
    }
}

TEST_F(Package, WhoMayCount)
{
    install();
    // Without CAP_PERFMON the kernel refuses system-wide counting.
    sim::write_status(tree, 0);
    read_rapl(igpu);
    expect_rapl(PD, PD);
    // The refusal sticks until cleanup: the counters are not tried again.
    const size_t opens = kernel.perf_opens();
    read_rapl(igpu);
    EXPECT_EQ(kernel.perf_opens(), opens);

    // A discrete GPU is not in the package: nothing is opened for it.
    orvik_rapl_counters_cleanup(&counters);
    sim::write_status(tree, CAP_PERFMON);
    orvik_gpu arc = add(sim::arc_a380());
    read_rapl(arc);
    expect_rapl(U, U);
    EXPECT_EQ(kernel.perf_opens(), opens);

    // A program that does not count: permission denied where a counter is.
    tree.remove(std::string(PMU) + "/events/energy-gpu");
    orvik_monitor_init(&sample);
    orvik_rapl_without_counters(&igpu, &sample);
    expect_rapl(U, PD);
    orvik_rapl_without_counters(&arc, &sample);
    expect_rapl(U, U);
    tree.remove(PMU);
    orvik_rapl_without_counters(&igpu, &sample);
    expect_rapl(U, U);
}

TEST_F(Package, TemperatureFromCoretemp)
{
    install();
    const std::string coretemp = "/sys/devices/platform/coretemp.0/hwmon/hwmon3/";
    // Another hwmon first in name order, and the package label not first.
    tree.write("/sys/devices/platform/other/hwmon/hwmon1/name", "acpitz\n");
    tree.write("/sys/devices/platform/other/hwmon/hwmon1/temp1_input", "30000\n");
    tree.symlink("../../devices/platform/other/hwmon/hwmon1", "/sys/class/hwmon/hwmon1");
    tree.write(coretemp + "temp1_label", "Core 0\n");
    tree.write(coretemp + "temp1_input", "70000\n");
    tree.write(coretemp + "temp3_label", "Package id 0\n");
    tree.write(coretemp + "temp3_input", "64000\n");

    const struct {
        const char *what;
        const char *label;  // temp3_label; null: removed
        mode_t mode;
        orvik_state state;
        double celsius;
    } cases[] = {
        {"the package's label", "Package id 0\n", 0444, V, 64},
        {"the second package", "Package id 1\n", 0444, U, 0},
        {"a label that cannot be read", "Package id 0\n", 0, PD, 0},
        {"no label", nullptr, 0, U, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.label)
            tree.write(coretemp + "temp3_label", c.label, c.mode);
        else
            tree.remove(coretemp + "temp3_label");
        orvik_monitor_init(&sample);
        orvik_read_sensors(&igpu, &sample);
        expect(sample.package_temperature, c.state, c.celsius);
    }

    // Only the integrated GPU shares the package.
    tree.write(coretemp + "temp3_label", "Package id 0\n");
    orvik_gpu arc = add(sim::arc_a380());
    orvik_read_sensors(&arc, &sample);
    expect(sample.package_temperature, U);
    tree.remove(coretemp + "name");
    orvik_read_sensors(&igpu, &sample);
    expect(sample.package_temperature, U);
}

}  // namespace
