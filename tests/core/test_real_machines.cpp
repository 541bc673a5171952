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
     {V, 46}, {V, 48}, {V, 0}, {V, 418}, {U, 0}, {U, 0}, "hwmon/hwmon4/energy2_input", 29523753173.0,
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

template <typename Row>
std::string test_name(const ::testing::TestParamInfo<Row> &param)
{
    std::string name = param.param.name;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Captured, RealMachines, ::testing::ValuesIn(MACHINES), test_name<machine>);

// --- GTs, throttle reasons, the CPU package ---------------------------------

constexpr uint32_t ALL_KNOWN = (1u << ORVIK_THROTTLE_KNOWN_REASONS) - 1;

struct gt_expected {
    const char *name;
    uint32_t tile;
    orvik_gt_role role;
    expected actual, requested;
    // The idle counter as captured (seconds), and whether the GT has one.
    expected residency;
    expected c6;
    orvik_state reasons;
    uint32_t published;
};

struct package_machine {
    const char *name;
    size_t gts;
    gt_expected gt[2];
    expected package_temperature;
    expected energy;  // the hwmon energy counter in joules
    // The CPU's energy counters: their state with CAP_PERFMON, the watts
    // they count, and the state without the counters.
    orvik_state rapl;
    double gpu_watts, package_watts;
    orvik_state rapl_without;
};

constexpr orvik_gt_role RENDER = ORVIK_GT_ROLE_RENDER, MEDIA = ORVIK_GT_ROLE_MEDIA;

const package_machine PACKAGE_MACHINES[] = {
    {"a380-i915", 1, {{"gt0", 0, RENDER, {V, 600}, {V, 600}, {V, 6.534}, {U, 0}, V, ALL_KNOWN}},
     {U, 0}, {V, 25637.161804}, U, 0, 0, U},
    {"a380-xe", 1, {{"gt0", 0, RENDER, {V, 0}, {V, 300}, {V, 2547.784}, {V, 0}, V, ALL_KNOWN}},
     {U, 0}, {V, 59540.97052}, U, 0, 0, U},
    {"b580", 2, {{"gt0", 0, RENDER, {V, 400}, {V, 400}, {V, 848.095}, {V, 1}, V, ALL_KNOWN},
                 {"gt1", 0, MEDIA, {V, 0}, {V, 1200}, {V, 1277.96}, {V, 1}, V, ALL_KNOWN}},
     {U, 0}, {V, 29523.753173}, U, 0, 0, U},
    {"b580-cap", 2, {{"gt0", 0, RENDER, {V, 400}, {V, 400}, {V, 848.095}, {V, 1}, V, ALL_KNOWN},
                     {"gt1", 0, MEDIA, {V, 0}, {V, 1200}, {V, 1277.96}, {V, 1}, V, ALL_KNOWN}},
     {U, 0}, {V, 29523.753173}, U, 0, 0, U},
    // The capture holds no RC6 counter and no reasons: the card-level files only.
    {"cometlake", 1, {{"gt0", 0, RENDER, {V, 300}, {V, 300}, {U, 0}, {U, 0}, U, 0}},
     {V, 48}, {A, 0}, V, 1.5, 6.5, PD},
    {"tigerlake-xe", 1, {{"gt0", 0, RENDER, {V, 350}, {V, 350}, {V, 912.473}, {V, 1}, V, ALL_KNOWN}},
     {V, 52}, {A, 0}, V, 2.5, 9, PD},
    {"meteorlake", 2, {{"gt0", 0, RENDER, {V, 700}, {V, 700}, {V, 4188.214}, {U, 0}, V, ALL_KNOWN},
                       {"gt1", 0, MEDIA, {V, 0}, {V, 500}, {V, 5870.302}, {U, 0}, V, ALL_KNOWN}},
     {V, 55}, {A, 0}, V, 3.2, 14, PD},
    // A render GT on each tile, numbered across the device.
    {"max1550", 2, {{"gt0", 0, RENDER, {V, 1600}, {V, 1600}, {V, 5123.456}, {V, 0}, V, ALL_KNOWN},
                    {"gt1", 1, RENDER, {V, 900}, {V, 1600}, {V, 5234.567}, {V, 0}, V, ALL_KNOWN}},
     {U, 0}, {V, 812345.678901}, U, 0, 0, U},
};

void PrintTo(const package_machine &m, std::ostream *out)
{
    *out << m.name;
}

class PackageReadings : public ::testing::TestWithParam<package_machine> {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(1000 * SECOND);
        sim::write_status(tree, CAP_PERFMON);
        ASSERT_TRUE(sim::real_gpu(GetParam().name, "card0", 128, &gpu));
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        const sim::Package package = sim::real_package(GetParam().name);
        sim::add_package(tree, package);
        kernel.set_package(package);
        found = sim::detected(gpu);
        orvik_gt_history_init(&history);
        orvik_rapl_counters_init(&rapl);
    }
    void TearDown() override
    {
        orvik_rapl_counters_cleanup(&rapl);
        orvik_sys_set_root("");
    }

    // The GT's idle counter file, below the card (i915) or the device (xe).
    std::string residency_file(const gt_expected &gt) const
    {
        if (gpu.driver == "i915")
            return sim::card_dir(gpu) + "/gt/" + gt.name + "/rc6_residency_ms";
        return sim::device_dir(gpu) + "/tile" + std::to_string(gt.tile) + "/" + gt.name + "/gtidle/idle_residency_ms";
    }
    std::string pl1_file(const gt_expected &gt) const
    {
        if (gpu.driver == "i915")
            return sim::card_dir(gpu) + "/gt/" + gt.name + "/throttle_reason_pl1";
        return sim::device_dir(gpu) + "/tile" + std::to_string(gt.tile) + "/" + gt.name + "/freq0/throttle/reason_pl1";
    }

    void sample_all()
    {
        orvik_monitor_init(&sample);
        orvik_read_sensors(&found, &sample);
        orvik_read_gts(&history, &found, &sample);
        orvik_read_rapl(&rapl, &found, &sample);
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    sim::Gpu gpu;
    orvik_gpu found{};
    orvik_gt_history history;
    orvik_rapl_counters rapl;
    orvik_sample sample;
};

TEST_P(PackageReadings, EveryNewReadingOverTwoSamples)
{
    const package_machine &m = GetParam();

    sample_all();
    ASSERT_EQ(sample.gt_count, m.gts);
    for (size_t i = 0; i < m.gts; ++i) {
        const gt_expected &want = m.gt[i];
        const orvik_gt &gt = sample.gts[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(gt.name, want.name);
        EXPECT_EQ(gt.tile, want.tile);
        EXPECT_EQ(gt.role, want.role);
        expect_reading("actual", gt.actual_frequency, want.actual);
        expect_reading("requested", gt.requested_frequency, want.requested);
        expect_reading("idle counter", gt.idle_residency, want.residency);
        // Nothing to compare the counter with yet.
        expect_reading("idle", gt.idle, {want.residency.state == V ? A : want.residency.state, 0});
        expect_reading("c6", gt.c6, want.c6);
        EXPECT_EQ(gt.throttle_reasons.state, want.reasons);
        EXPECT_EQ(gt.throttle_reasons.published, want.published);
        EXPECT_EQ(gt.throttle_reasons.active, 0u);
        EXPECT_EQ(gt.throttle_reasons.other_count, 0u);
    }
    // GT 0 and the main clock readings agree.
    orvik_sample clocks;
    orvik_monitor_init(&clocks);
    orvik_backend_get(found.driver)->read_frequencies(&found, &clocks);
    expect_reading("GT 0 actual", sample.gts[0].actual_frequency, {clocks.actual_frequency.state,
                                                                   clocks.actual_frequency.value});
    expect_reading("package temperature", sample.package_temperature, m.package_temperature);
    expect_reading("hwmon energy", sample.energy, m.energy);
    expect_reading("GPU power", sample.rapl_gpu_power, {m.rapl == V ? A : m.rapl, 0});
    expect_reading("package power", sample.rapl_package_power, {m.rapl == V ? A : m.rapl, 0});
    expect_reading("GPU energy", sample.rapl_gpu_energy, {m.rapl, 0});

    // A second later: every GT idle for 600 ms of it, power limit 1 holding
    // GT 0's clock down, and the package drawing its watts.
    for (size_t i = 0; i < m.gts; ++i) {
        const gt_expected &want = m.gt[i];
        if (want.residency.state == V)
            tree.write(residency_file(want), std::to_string(static_cast<uint64_t>(want.residency.value * 1000 + 600.5)) + "\n");
    }
    if (m.gt[0].published)
        tree.write(pl1_file(m.gt[0]), "1\n");
    kernel.advance(SECOND);
    sample_all();

    for (size_t i = 0; i < m.gts; ++i) {
        const gt_expected &want = m.gt[i];
        const orvik_gt &gt = sample.gts[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(gt.idle.state, want.residency.state);
        if (want.residency.state == V) {
            EXPECT_NEAR(gt.idle.value, 60, 1e-9);
            EXPECT_NEAR(gt.idle_residency.value, want.residency.value + 0.6, 1e-9);
        }
        const uint32_t pl1 = i == 0 && want.published ? 1u << ORVIK_THROTTLE_PL1 : 0u;
        EXPECT_EQ(gt.throttle_reasons.active, pl1);
    }
    expect_reading("GPU power", sample.rapl_gpu_power, {m.rapl, m.rapl == V ? m.gpu_watts : 0});
    expect_reading("package power", sample.rapl_package_power, {m.rapl, m.rapl == V ? m.package_watts : 0});
    expect_reading("GPU energy", sample.rapl_gpu_energy, {m.rapl, m.rapl == V ? m.gpu_watts : 0});
    expect_reading("package energy", sample.rapl_package_energy, {m.rapl, m.rapl == V ? m.package_watts : 0});

    // A program without the counters (the desktop without its helper) never
    // shows a number for them.
    orvik_monitor_init(&sample);
    orvik_rapl_without_counters(&found, &sample);
    for (const orvik_reading *reading : {&sample.rapl_gpu_power, &sample.rapl_package_power,
                                         &sample.rapl_gpu_energy, &sample.rapl_package_energy})
        expect_reading("without counters", *reading, {m.rapl_without, 0});
}

INSTANTIATE_TEST_SUITE_P(Machines, PackageReadings, ::testing::ValuesIn(PACKAGE_MACHINES),
                         test_name<package_machine>);

}  // namespace
