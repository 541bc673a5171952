// Detection and every reader over GPUs laid out as four real machines
// publish them (real.h): each reading and state against the captured value.
#include "kernel.h"
#include "orvik_gpu_names.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "real.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr uint64_t GiB = 1ULL << 30;
constexpr uint64_t CAP_PERFMON = 1ULL << 38;
constexpr orvik_state V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED, U = ORVIK_STATE_UNSUPPORTED,
                      A = ORVIK_STATE_UNAVAILABLE;

struct expected {
    orvik_state state;
    double value;
};

struct machine {
    const char *name;
    // detection
    orvik_driver driver;
    uint16_t device;
    const char *pci;
    const char *card;
    const char *gpu_name;  // with Debian 12's entries in the database
    // hwmon
    expected temperature, vram_temperature, fan1, fan2, voltage, power_limit;
    const char *energy_file;  // below the PCI device; nullptr: none
    double energy;            // its captured value in microjoules
    // clocks of the first GT
    expected actual, requested, min, max, boost, throttle;
    // graphics memory (0: none) and one engine with its simulated load
    uint64_t vram_total;
    size_t engines;
    const char *engine;
    double busy;
};

const machine MACHINES[] = {
    {"a380-i915", ORVIK_DRIVER_I915, 0x56a5, "0000:0b:00.0", "card1", "Intel Arc A380",
     {V, 55}, {U, 0}, {V, 0}, {U, 0}, {V, 0.603}, {V, 55}, "hwmon/hwmon1/energy1_input", 25637161804.0,
     {V, 600}, {V, 600}, {V, 300}, {V, 2450}, {V, 2450}, {V, 0},
     6 * GiB, 7, "rcs0-busy", 20},
    {"a380-xe", ORVIK_DRIVER_XE, 0x56a5, "0000:08:00.0", "card0", "Intel Arc A380",
     {V, 56}, {V, 54}, {V, 945}, {V, 0}, {V, 0.605}, {V, 55}, "hwmon/hwmon0/energy2_input", 59540970520.0,
     {V, 0}, {V, 300}, {V, 300}, {V, 2450}, {U, 0}, {V, 0},
     6 * GiB, 6, "gt0-rcs0-busy", 20},
    {"b580", ORVIK_DRIVER_XE, 0xe20b, "0000:0b:00.0", "card1", "Intel Arc B580",
     {V, 46}, {V, 48}, {V, 0}, {V, 418}, {U, 0}, {U, 0}, "hwmon/hwmon4/energy2_input", 29523753173.0,
     {V, 400}, {V, 400}, {V, 400}, {V, 2850}, {U, 0}, {V, 0},
     12 * GiB, 5, "gt1-vcs0-busy", 10},
    {"b580-cap", ORVIK_DRIVER_XE, 0xe20b, "0000:0b:00.0", "card1", "Intel Arc B580",
     {V, 46}, {V, 48}, {V, 0}, {V, 418}, {U, 0}, {V, 190}, "hwmon/hwmon4/energy2_input", 29523753173.0,
     {V, 400}, {V, 400}, {V, 400}, {V, 2850}, {U, 0}, {V, 0},
     12 * GiB, 5, "gt0-rcs0-busy", 40},
    {"cometlake", ORVIK_DRIVER_I915, 0x9b41, "0000:00:02.0", "card0", "Intel UHD Graphics",
     {A, 0}, {A, 0}, {A, 0}, {A, 0}, {A, 0}, {A, 0}, nullptr, 0,
     {V, 300}, {V, 300}, {V, 300}, {V, 1150}, {V, 1150}, {U, 0},
     0, 4, "rcs0-busy", 15},
};

void PrintTo(const machine &m, std::ostream *out)
{
    *out << m.name;
}

// The entries of Debian 12's database for these devices (it predates the B580).
constexpr const char *DATABASE =
    "8086  Intel Corporation\n"
    "\t56a5  DG2 [Arc A380]\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "\t9b41  CometLake-U GT2 [UHD Graphics]\n";

void expect_reading(const char *what, const orvik_reading &reading, const expected &want)
{
    EXPECT_EQ(reading.state, want.state) << what << ": " << orvik_state_name(reading.state);
    EXPECT_NEAR(reading.value, want.value, 1e-9) << what;
}

const orvik_engine *find_engine(const orvik_sample &sample, const char *name)
{
    for (size_t i = 0; i < sample.engine_count; ++i)
        if (strcmp(sample.engines[i].name, name) == 0)
            return &sample.engines[i];
    return nullptr;
}

class RealMachines : public ::testing::TestWithParam<machine> {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(1000 * SECOND);
        sim::write_status(tree, CAP_PERFMON);
        tree.write("/usr/share/misc/pci.ids", DATABASE);
        ASSERT_TRUE(sim::real_gpu(GetParam().name, GetParam().card, 128, &gpu));
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
    }
    void TearDown() override
    {
        orvik_engine_counters_cleanup(&counters);
        orvik_sys_set_root("");
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    sim::Gpu gpu;
    orvik_engine_counters counters{};
};

TEST_P(RealMachines, DetectionAndEveryReader)
{
    const machine &m = GetParam();

    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 1);
    const orvik_gpu &found = list.gpus[0];
    EXPECT_STREQ(found.pci_address, m.pci);
    EXPECT_STREQ(found.card, m.card);
    EXPECT_EQ(found.driver, m.driver);
    EXPECT_EQ(found.vendor_id, 0x8086);
    EXPECT_EQ(found.device_id, m.device);
    EXPECT_STREQ(found.render_node, "/dev/dri/renderD128");
    EXPECT_EQ(found.sysfs_path, "/sys/class/drm/" + std::string(m.card) + "/device");
    orvik_gpu_names_apply(&list);
    EXPECT_STREQ(found.name, m.gpu_name);

    const orvik_backend *backend = orvik_backend_get(found.driver);
    ASSERT_NE(backend, nullptr);
    orvik_sample sample;
    orvik_monitor_init(&sample);
    EXPECT_EQ(backend->read_sensors(&found, &sample), m.temperature.state == V ? 1 : 0);
    expect_reading("temperature", sample.gpu_temperature, m.temperature);
    expect_reading("vram temperature", sample.vram_temperature, m.vram_temperature);
    expect_reading("fan 1", sample.fan1, m.fan1);
    expect_reading("fan 2", sample.fan2, m.fan2);
    expect_reading("voltage", sample.gpu_voltage, m.voltage);
    expect_reading("power limit", sample.power_limit, m.power_limit);
    expect_reading("power", sample.power, {A, 0});  // nothing to compare with yet

    EXPECT_EQ(backend->read_frequencies(&found, &sample), 1);
    expect_reading("actual", sample.actual_frequency, m.actual);
    expect_reading("requested", sample.requested_frequency, m.requested);
    expect_reading("min", sample.min_frequency, m.min);
    expect_reading("max", sample.max_frequency, m.max);
    expect_reading("boost", sample.boost_frequency, m.boost);
    expect_reading("throttle", sample.throttle, m.throttle);

    EXPECT_EQ(backend->read_memory(&found, &sample), m.vram_total ? 1 : 0);
    EXPECT_EQ(sample.vram_total.state, m.vram_total ? V : U);
    EXPECT_EQ(sample.vram_total.value, m.vram_total);
    EXPECT_EQ(sample.vram_used.state, m.vram_total ? V : U);

    EXPECT_EQ(backend->read_engines(&counters, &found, &sample), 1);
    EXPECT_EQ(sample.engine_count, m.engines);
    ASSERT_NE(find_engine(sample, m.engine), nullptr) << m.engine;
    EXPECT_EQ(find_engine(sample, m.engine)->busy.state, A);

    // A second later: 18.5 W drawn from the energy counter, the engine busy
    // for its share of the second.
    kernel.advance(SECOND);
    if (m.energy_file) {
        char energy[32];
        snprintf(energy, sizeof energy, "%.0f\n", m.energy + 18.5e6);
        tree.write(sim::device_dir(gpu) + "/" + m.energy_file, energy);
    }
    orvik_monitor_init(&sample);
    backend->read_sensors(&found, &sample);
    expect_reading("power after a second", sample.power, m.energy_file ? expected{V, 18.5} : expected{A, 0});
    EXPECT_EQ(backend->read_engines(&counters, &found, &sample), 1);
    ASSERT_NE(find_engine(sample, m.engine), nullptr);
    EXPECT_EQ(find_engine(sample, m.engine)->busy.state, V);
    EXPECT_NEAR(find_engine(sample, m.engine)->busy.value, m.busy, 1e-6);

    // Without CAP_PERFMON the kernel hides the usage; the size stays.
    sim::write_status(tree, 0);
    backend->read_memory(&found, &sample);
    EXPECT_EQ(sample.vram_total.state, m.vram_total ? V : U);
    EXPECT_EQ(sample.vram_used.state, m.vram_total ? PD : U);
    EXPECT_EQ(sample.vram_percent.state, m.vram_total ? PD : U);
}

INSTANTIATE_TEST_SUITE_P(Captured, RealMachines, ::testing::ValuesIn(MACHINES),
                         [](const ::testing::TestParamInfo<machine> &param) {
                             std::string name = param.param.name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
