// Every sensor a GPU's hwmon directory has, on each fixture machine: the
// temperature channels with their thresholds, the fans with their maximum,
// power and limits by domain and kind, a disabled limit as no value, the
// range table that turns impossible files into errors, and the card's PCIe
// link through its switch.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "real.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr orvik_state V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED, U = ORVIK_STATE_UNSUPPORTED,
                      A = ORVIK_STATE_UNAVAILABLE, E = ORVIK_STATE_ERROR;

struct expected {
    orvik_state state;
    double value;
};

struct temperature {
    const char *label;
    expected value, critical, emergency;
};

struct fan {
    uint32_t channel;
    expected speed, max, share;
};

struct power {
    uint32_t channel;  // 0: no such domain
    expected energy;
    expected limits[ORVIK_LIMIT_KINDS];
    uint32_t disabled;
};

struct link {
    const char *port;
    int32_t through_switch;
    expected current_speed, current_width, max_speed, max_width, downgraded;
};

struct machine {
    const char *name;
    std::vector<temperature> temperatures;
    const char *hottest_vram;  // label of the hottest VRAM channel; nullptr: none
    std::vector<fan> fans;
    power card, package;
    expected power_limit;  // the sample's one limit (the performance page's file)
    link pci;
};

void PrintTo(const machine &m, std::ostream *out)
{
    *out << m.name;
}

const expected NONE[ORVIK_LIMIT_KINDS] = {{U, 0}, {U, 0}, {U, 0}, {U, 0}};
constexpr uint32_t SUSTAINED = 1u << ORVIK_LIMIT_SUSTAINED, BURST = 1u << ORVIK_LIMIT_BURST;

std::vector<temperature> b580_channels()
{
    std::vector<temperature> channels = {
        {"pkg", {V, 46}, {V, 105}, {V, 110}},
        {"vram", {V, 48}, {V, 85}, {V, 90}},
        {"mctrl", {V, 44}, {V, 105}, {V, 110}},
        {"pcie", {V, 41}, {V, 105}, {V, 110}},
    };
    static const char *const LABELS[] = {"vram_ch_0", "vram_ch_1", "vram_ch_2", "vram_ch_3",
                                         "vram_ch_4", "vram_ch_5", "vram_ch_6", "vram_ch_7",
                                         "vram_ch_8", "vram_ch_9", "vram_ch_10", "vram_ch_11"};
    for (int ch = 0; ch < 12; ++ch)
        channels.push_back({LABELS[ch], {V, 44.0 + ch % 5}, {V, 85}, {V, 90}});
    return channels;
}

const link ARC_B580_LINK = {"0000:09:00.0", 1, {V, 16e9}, {V, 8}, {V, 16e9}, {V, 8}, {PD, 0}};
const link IGPU_LINK = {"0000:00:02.0", 0, {U, 0}, {U, 0}, {U, 0}, {U, 0}, {U, 0}};

const machine MACHINES[] = {
    {"a380-i915", {{"temp1", {V, 55}, {U, 0}, {U, 0}}}, nullptr, {{1, {V, 0}, {U, 0}, {U, 0}}},
     {1, {V, 25637.161804}, {{V, 55}, {U, 0}, {U, 0}, {U, 0}}, 0}, {0, {A, 0}, {}, 0}, {V, 55},
     {"0000:09:00.0", 1, {V, 16e9}, {V, 8}, {V, 16e9}, {V, 8}, {U, 0}}},
    {"a380-xe", {{"pkg", {V, 56}, {U, 0}, {U, 0}}, {"vram", {V, 54}, {U, 0}, {U, 0}}}, nullptr,
     {{1, {V, 945}, {U, 0}, {U, 0}}, {2, {V, 0}, {U, 0}, {U, 0}}},
     {0, {A, 0}, {}, 0}, {2, {V, 59540.97052}, {{V, 55}, {U, 0}, {U, 0}, {U, 0}}, 0}, {V, 55},
     {"0000:06:00.0", 1, {V, 8e9}, {V, 8}, {V, 16e9}, {V, 8}, {U, 0}}},
    // The 6.16 kernel's card channel has a counter that stays at 0.
    {"b580", {{"pkg", {V, 46}, {U, 0}, {U, 0}}, {"vram", {V, 48}, {U, 0}, {U, 0}}}, nullptr,
     {{1, {V, 0}, {U, 0}, {U, 0}}, {2, {V, 418}, {U, 0}, {U, 0}}, {3, {V, 0}, {U, 0}, {U, 0}}},
     {1, {U, 0}, {{U, 0}, {U, 0}, {V, 380}, {U, 0}}, 0}, {2, {V, 29523.753173}, {}, 0}, {U, 0}, ARC_B580_LINK},
    {"b580-sensors", b580_channels(), "vram_ch_4",
     {{1, {V, 0}, {V, 3800}, {V, 0}}, {2, {V, 418}, {V, 3800}, {V, 100.0 * 418 / 3800}},
      {3, {V, 0}, {V, 3800}, {V, 0}}},
     {1, {V, 41236.009215}, {{U, 0}, {V, 190}, {V, 380}, {U, 0}}, SUSTAINED},
     {2, {V, 29523.753173}, {{V, 150}, {U, 0}, {U, 0}, {U, 0}}, BURST}, {V, 150}, ARC_B580_LINK},
    {"b580-impossible", {{"pkg", {V, 46}, {U, 0}, {U, 0}}, {"vram", {E, 0}, {U, 0}, {U, 0}}}, nullptr,
     {{1, {V, 0}, {U, 0}, {U, 0}}, {2, {E, 0}, {U, 0}, {E, 0}}, {3, {E, 0}, {U, 0}, {E, 0}}},
     {1, {U, 0}, {{U, 0}, {U, 0}, {V, 380}, {U, 0}}, 0},
     {2, {V, 29523.753173}, {{U, 0}, {U, 0}, {U, 0}, {U, 0}}, SUSTAINED}, {U, 0}, ARC_B580_LINK},
    {"cometlake", {}, nullptr, {}, {0, {A, 0}, {}, 0}, {0, {A, 0}, {}, 0}, {A, 0}, IGPU_LINK},
};

class Readings : public ::testing::TestWithParam<machine> {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(1000 * SECOND);
        ASSERT_TRUE(sim::real_gpu(GetParam().name, "card1", 128, &gpu));
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        found = sim::detected(gpu);
        ASSERT_NE(found.driver, ORVIK_DRIVER_UNKNOWN);
    }
    void TearDown() override { orvik_sys_set_root(""); }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    sim::Gpu gpu;
    orvik_gpu found{};
};

void expect_reading(const std::string &what, const orvik_reading &reading, const expected &want)
{
    EXPECT_EQ(reading.state, want.state) << what << ": " << orvik_state_name(reading.state);
    EXPECT_NEAR(reading.value, want.value, 1e-6) << what;
}

// One simulated GPU in a tree of its own, made the kernel root and
// detected; the root is given back when it goes.
struct one_gpu {
    explicit one_gpu(const sim::Gpu &simulated, uint64_t time = 0) : gpu(simulated)
    {
        tree.activate();
        if (time)
            kernel.set_time(time);
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        found = sim::detected(gpu);
    }
    ~one_gpu() { orvik_sys_set_root(""); }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    const sim::Gpu gpu;
    orvik_gpu found{};
};

void expect_power(const char *domain, const orvik_power_channel &got, const power &want)
{
    EXPECT_EQ(got.channel, want.channel) << domain;
    if (want.channel == 0)
        return;
    expect_reading(std::string(domain) + " energy", got.energy, want.energy);
    for (orvik_power_limit_kind kind = 0; kind < ORVIK_LIMIT_KINDS; ++kind)
        expect_reading(std::string(domain) + " " + orvik_power_limit_kind_name(kind), got.limits[kind],
                       want.limits[kind].state ? want.limits[kind] : NONE[kind]);
    EXPECT_EQ(got.disabled, want.disabled) << domain;
}

TEST_P(Readings, EverySensorWithItsState)
{
    const machine &m = GetParam();
    orvik_sample sample;
    orvik_monitor_init(&sample);
    orvik_read_sensors(&found, &sample);
    const orvik_sensors &s = sample.sensors;

    ASSERT_EQ(s.temperature_count, m.temperatures.size());
    for (size_t i = 0; i < m.temperatures.size(); ++i) {
        const temperature &want = m.temperatures[i];
        EXPECT_STREQ(s.temperatures[i].label, want.label);
        expect_reading(std::string(want.label), s.temperatures[i].value, want.value);
        expect_reading(std::string(want.label) + " crit", s.temperatures[i].critical, want.critical);
        expect_reading(std::string(want.label) + " emergency", s.temperatures[i].emergency, want.emergency);
    }
    if (m.hottest_vram) {
        ASSERT_GE(s.vram_hottest_index, 0);
        EXPECT_STREQ(s.temperatures[s.vram_hottest_index].label, m.hottest_vram);
        EXPECT_EQ(s.vram_channel_count, 12u);
        EXPECT_STREQ(s.temperatures[s.memory_controller_index].label, "mctrl");
        EXPECT_STREQ(s.temperatures[s.pcie_index].label, "pcie");
    } else {
        EXPECT_EQ(s.vram_hottest_index, -1);
        EXPECT_EQ(s.memory_controller_index, -1);
    }
    // The GPU temperature stays the package sensor where it has a label;
    // its channel is named, with its thresholds.
    if (s.package_index >= 0) {
        EXPECT_EQ(sample.gpu_temperature.value, s.temperatures[s.package_index].value.value);
        EXPECT_EQ(s.gpu_index, s.package_index);
    }
    if (sample.gpu_temperature.state == ORVIK_STATE_VALID) {
        ASSERT_GE(s.gpu_index, 0);
        EXPECT_EQ(s.temperatures[s.gpu_index].value.value, sample.gpu_temperature.value);
    }

    ASSERT_EQ(s.fan_count, m.fans.size());
    for (size_t i = 0; i < m.fans.size(); ++i) {
        const std::string what = "fan" + std::to_string(m.fans[i].channel);
        EXPECT_EQ(s.fans[i].channel, m.fans[i].channel);
        expect_reading(what, s.fans[i].speed, m.fans[i].speed);
        expect_reading(what + " max", s.fans[i].max, m.fans[i].max);
        expect_reading(what + " share", s.fans[i].share, m.fans[i].share);
    }

    expect_power("card", s.power[ORVIK_POWER_CARD], m.card);
    expect_power("package", s.power[ORVIK_POWER_PACKAGE], m.package);
    expect_reading("power limit", sample.power_limit, m.power_limit);

    orvik_pci_link got;
    orvik_read_pci_link(&found, &got);
    EXPECT_STREQ(got.port, m.pci.port);
    EXPECT_EQ(got.through_switch, m.pci.through_switch);
    expect_reading("link speed", got.current_speed, m.pci.current_speed);
    expect_reading("link width", got.current_width, m.pci.current_width);
    expect_reading("maximum link speed", got.max_speed, m.pci.max_speed);
    expect_reading("maximum link width", got.max_width, m.pci.max_width);
    expect_reading("downgraded", got.downgraded, m.pci.downgraded);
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

INSTANTIATE_TEST_SUITE_P(FixtureMachines, Readings, ::testing::ValuesIn(MACHINES), test_name<machine>);

// Card and package power from their own counters, each counter read once
// per reading: the package's is the sample's power.
TEST(ReadingsPower, BothDomainsFromTheirCounters)
{
    one_gpu m(sim::real_b580_sensors(), 1000 * SECOND);
    orvik_sample sample;
    orvik_monitor_init(&sample);
    orvik_read_sensors(&m.found, &sample);
    EXPECT_EQ(sample.sensors.power[ORVIK_POWER_CARD].power.state, A);

    m.kernel.advance(2 * SECOND);
    const std::string hwmon = sim::device_dir(m.gpu) + "/hwmon/hwmon4/";
    m.tree.write(hwmon + "energy1_input", std::to_string(41236009215ULL + 2 * 150000000ULL) + "\n");
    m.tree.write(hwmon + "energy2_input", std::to_string(29523753173ULL + 2 * 110000000ULL) + "\n");
    orvik_monitor_init(&sample);
    orvik_read_sensors(&m.found, &sample);
    expect_reading("card power", sample.sensors.power[ORVIK_POWER_CARD].power, {V, 150});
    expect_reading("package power", sample.sensors.power[ORVIK_POWER_PACKAGE].power, {V, 110});
    expect_reading("sample power", sample.power, {V, 110});
    EXPECT_STREQ(sample.sensors.power[ORVIK_POWER_CARD].label, "card");
    EXPECT_STREQ(sample.sensors.power[ORVIK_POWER_PACKAGE].label, "pkg");
}

// The range table at its edges: inside is the value, outside an error, and
// a reading that is not valid keeps its state.
TEST(ReadingsRange, EdgesOfEachQuantity)
{
    const struct {
        orvik_range_kind kind;
        double value;
        orvik_state state;
    } cases[] = {
        {ORVIK_RANGE_TEMPERATURE, -40, V},   {ORVIK_RANGE_TEMPERATURE, -40.5, E},
        {ORVIK_RANGE_TEMPERATURE, 150, V},   {ORVIK_RANGE_TEMPERATURE, 150.001, E},
        {ORVIK_RANGE_FAN, 0, V},             {ORVIK_RANGE_FAN, -5, E},
        {ORVIK_RANGE_FAN, 20000, V},         {ORVIK_RANGE_FAN, 20001, E},
        {ORVIK_RANGE_VOLTAGE, 5, V},         {ORVIK_RANGE_VOLTAGE, 1e20, E},
        {ORVIK_RANGE_VOLTAGE, -0.1, E},      {ORVIK_RANGE_POWER, 2000, V},
        {ORVIK_RANGE_POWER, 2000.5, E},      {ORVIK_RANGE_POWER, -1, E},
        {ORVIK_RANGE_FREQUENCY, 10000, V},   {ORVIK_RANGE_FREQUENCY, 4294967295.0, E},
        {ORVIK_RANGE_CURRENT, 1000, V},      {ORVIK_RANGE_CURRENT, 1001, E},
        {ORVIK_RANGE_TEMPERATURE, NAN, E},   {ORVIK_RANGE_TEMPERATURE, INFINITY, E},
        {static_cast<orvik_range_kind>(99), 1, E},
    };
    for (const auto &c : cases) {
        const orvik_reading got = orvik_plausible(c.kind, orvik_value(c.value));
        EXPECT_EQ(got.state, c.state) << c.kind << " " << c.value;
        if (c.state == V) {
            EXPECT_EQ(got.value, c.value);
        }
    }
    EXPECT_EQ(orvik_plausible(ORVIK_RANGE_FAN, orvik_unavailable(PD)).state, PD);
}

// Limit files one by one: 0 disabled, a missing file no limit, a current in
// amperes, and values beyond the range errors.
TEST(ReadingsLimits, FileByFile)
{
    const struct {
        const char *file;
        const char *content;
        orvik_power_limit_kind kind;
        expected want;
        bool disabled;
    } cases[] = {
        {"power1_max", "0\n", ORVIK_LIMIT_SUSTAINED, {U, 0}, true},
        {"power1_max", "95000000\n", ORVIK_LIMIT_SUSTAINED, {V, 95}, false},
        {"power1_max", "-5000000\n", ORVIK_LIMIT_SUSTAINED, {E, 0}, false},
        {"power1_cap", "3000000000\n", ORVIK_LIMIT_BURST, {E, 0}, false},
        {"power1_cap", nullptr, ORVIK_LIMIT_BURST, {U, 0}, false},
        {"power1_crit", "0\n", ORVIK_LIMIT_CRITICAL, {U, 0}, true},
        {"curr1_crit", "300000\n", ORVIK_LIMIT_CRITICAL_CURRENT, {V, 300}, false},
        {"curr1_crit", "junk\n", ORVIK_LIMIT_CRITICAL_CURRENT, {E, 0}, false},
    };
    for (const auto &c : cases) {
        sim::Gpu gpu = sim::arc_a380();
        gpu.device_files = {{"hwmon/hwmon0/name", "xe\n"}, {"hwmon/hwmon0/power1_label", "card\n"}};
        if (c.content)
            gpu.device_files.push_back({std::string("hwmon/hwmon0/") + c.file, c.content});
        one_gpu m(gpu);
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&m.found, &sample);
        const orvik_power_channel &card = sample.sensors.power[ORVIK_POWER_CARD];
        expect_reading(std::string(c.file) + " " + (c.content ? c.content : "missing"), card.limits[c.kind], c.want);
        EXPECT_EQ((card.disabled >> c.kind) & 1u, c.disabled ? 1u : 0u) << c.file;
    }
}

// The limits' time windows (milliseconds), the rated power and the burst
// limit's maximum (microwatts) and the package temperature limit, file by
// file: a rated power of 0 is none (i915 reads 0 where the SKU register
// has no TDP, i915_hwmon.c hwm_power_read), a window of a fraction of a
// millisecond or of text is an error.
TEST(ReadingsLimits, WindowsRatedBurstMaximumAndTemperatureLimit)
{
    using field = orvik_reading orvik_power_channel::*;
    const struct {
        const char *file;
        const char *content;
        field reading;  // null: the package temperature's tempN_max
        expected want;
    } cases[] = {
        {"power1_max_interval", "28000\n", &orvik_power_channel::sustained_window, {V, 28}},
        {"power1_max_interval", "28000.5\n", &orvik_power_channel::sustained_window, {E, 0}},
        {"power1_max_interval", nullptr, &orvik_power_channel::sustained_window, {U, 0}},
        {"power1_cap_interval", "2\n", &orvik_power_channel::burst_window, {V, 0.002}},
        {"power1_cap_interval", "-1\n", &orvik_power_channel::burst_window, {E, 0}},
        {"power1_rated_max", "0\n", &orvik_power_channel::rated, {U, 0}},
        {"power1_rated_max", "225000000\n", &orvik_power_channel::rated, {V, 225}},
        {"power1_rated_max", "9000000000\n", &orvik_power_channel::rated, {E, 0}},
        {"power1_cap_max", "250000000\n", &orvik_power_channel::burst_max, {V, 250}},
        {"power1_cap_max", "many\n", &orvik_power_channel::burst_max, {E, 0}},
        {"temp2_max", "95000\n", nullptr, {V, 95}},
        {"temp2_max", "500000\n", nullptr, {E, 0}},
        {"temp2_max", nullptr, nullptr, {U, 0}},
    };
    for (const auto &c : cases) {
        sim::Gpu gpu = sim::arc_a380();
        gpu.device_files = {{"hwmon/hwmon0/name", "xe\n"},
                            {"hwmon/hwmon0/power1_label", "card\n"},
                            {"hwmon/hwmon0/temp2_label", "pkg\n"},
                            {"hwmon/hwmon0/temp2_input", "50000\n"}};
        if (c.content)
            gpu.device_files.push_back({std::string("hwmon/hwmon0/") + c.file, c.content});
        one_gpu m(gpu);
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&m.found, &sample);
        const std::string what = std::string(c.file) + " " + (c.content ? c.content : "missing");
        if (c.reading) {
            expect_reading(what, sample.sensors.power[ORVIK_POWER_CARD].*c.reading, c.want);
        } else {
            ASSERT_GE(sample.sensors.package_index, 0);
            expect_reading(what, sample.sensors.temperatures[sample.sensors.package_index].max, c.want);
        }
    }
}

// A fan's control state, read only: pwmN as a share of 255, pwmN_enable's
// three modes, and the curve xe publishes as up to ten points
// (xe_hwmon.c, fan curve: temperature in millidegrees, duty 0-255 from the
// firmware's percent, every slot past the curve reading 0 0).
TEST(ReadingsFans, DutyModeAndCurve)
{
    using points = std::vector<std::pair<const char *, const char *>>;
    // A B580's firmware curve: stopped up to 40 degrees, full at 75.
    const points stock = {{"30000", "0"},     {"35000", "0"},     {"40000", "0"},     {"45000", "64"},
                          {"50000", "89"},    {"55000", "115"},   {"60000", "140"},   {"65000", "166"},
                          {"70000", "204"},   {"75000", "255"}};
    const struct {
        const char *name;
        const char *pwm;
        const char *enable;
        points curve;  // slot by slot; nullptr: no such file
        expected duty, mode;
        orvik_state curve_state;
        uint32_t count;
        expected start;
    } cases[] = {
        {"firmware curve of ten points", "102", "2", stock, {V, 40}, {V, 2}, V, 10, {V, 45}},
        {"four points, then the end marker", "255", "0",
         {{"40000", "51"}, {"60000", "128"}, {"80000", "204"}, {"90000", "255"}, {"0", "0"}, {"0", "0"},
          {"0", "0"}, {"0", "0"}, {"0", "0"}, {"0", "0"}},
         {V, 100}, {V, 0}, V, 4, {U, 0}},
        {"two points, no more files", "0", "1", {{"50000", "0"}, {"70000", "128"}}, {V, 0}, {V, 1}, V, 2, {V, 70}},
        {"an unknown mode and a duty past 255", "256", "3", {}, {E, 0}, {E, 0}, U, 0, {U, 0}},
        {"a point that does not read", "102", "2", {{"30000", "0"}, {"45000", "lots"}}, {V, 40}, {V, 2}, E, 0,
         {U, 0}},
        {"no fan control (6.16)", nullptr, nullptr, {}, {U, 0}, {U, 0}, U, 0, {U, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Gpu gpu = sim::arc_a380();
        const std::string dir = "hwmon/hwmon0/";
        gpu.device_files = {{dir + "name", "xe\n"}, {dir + "fan1_input", "1200\n"}};
        if (c.pwm)
            gpu.device_files.push_back({dir + "pwm1", std::string(c.pwm) + "\n", 0644});
        if (c.enable)
            gpu.device_files.push_back({dir + "pwm1_enable", std::string(c.enable) + "\n", 0644});
        for (size_t i = 0; i < c.curve.size(); ++i) {
            const std::string point = dir + "pwm1_auto_point" + std::to_string(i + 1);
            gpu.device_files.push_back({point + "_temp", std::string(c.curve[i].first) + "\n", 0644});
            gpu.device_files.push_back({point + "_pwm", std::string(c.curve[i].second) + "\n", 0644});
        }
        one_gpu m(gpu);
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&m.found, &sample);
        ASSERT_EQ(sample.sensors.fan_count, 1u);
        const orvik_fan &fan = sample.sensors.fans[0];
        expect_reading("duty", fan.duty, c.duty);
        expect_reading("mode", fan.mode, c.mode);
        EXPECT_EQ(fan.curve_state, c.curve_state);
        ASSERT_EQ(fan.curve_count, c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(fan.curve[i].celsius, std::stod(c.curve[i].first) / 1000.0) << "point " << i;
            EXPECT_NEAR(fan.curve[i].duty, std::stod(c.curve[i].second) * 100.0 / 255.0, 1e-9) << "point " << i;
        }
        expect_reading("start", fan.start_celsius, c.start);
    }
}

// A curve is read again when the fan's mode changes or ten seconds after
// it was read, not at every reading: each point is a firmware mailbox call
// on xe. Over the simulated clock.
TEST(ReadingsFans, CurveKeptUntilTheModeChangesOrTenSecondsPass)
{
    sim::Gpu gpu = sim::arc_a380();
    const std::string dir = "hwmon/hwmon0/";
    gpu.device_files = {{dir + "name", "xe\n"},
                        {dir + "fan1_input", "900\n"},
                        {dir + "pwm1", "128\n", 0644},
                        {dir + "pwm1_enable", "2\n", 0644},
                        {dir + "pwm1_auto_point1_temp", "30000\n", 0644},
                        {dir + "pwm1_auto_point1_pwm", "0\n", 0644},
                        {dir + "pwm1_auto_point2_temp", "60000\n", 0644},
                        {dir + "pwm1_auto_point2_pwm", "255\n", 0644}};
    one_gpu m(gpu, 500ULL * 1000000000ULL);
    const std::string hwmon = sim::device_dir(gpu) + "/" + dir;
    auto second_point = [&]() {
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_read_sensors(&m.found, &sample);
        EXPECT_EQ(sample.sensors.fans[0].curve_count, 2u);
        return sample.sensors.fans[0].curve[1].celsius;
    };
    EXPECT_DOUBLE_EQ(second_point(), 60);
    // The user's table written in manual mode: read with the mode.
    m.tree.write(hwmon + "pwm1_auto_point2_temp", "70000\n");
    m.kernel.advance(1000000000ULL);
    EXPECT_DOUBLE_EQ(second_point(), 60) << "read again within ten seconds, the mode unchanged";
    m.tree.write(hwmon + "pwm1_enable", "1\n");
    EXPECT_DOUBLE_EQ(second_point(), 70);
    m.tree.write(hwmon + "pwm1_auto_point2_temp", "75000\n");
    m.kernel.advance(10000000000ULL);
    EXPECT_DOUBLE_EQ(second_point(), 75) << "ten seconds on";
}

// The link where the hierarchy breaks: never the GPU function's own.
TEST(ReadingsLink, BrokenHierarchyIsUnavailable)
{
    const struct {
        const char *what;
        void (*change)(const sim::Tree &, const sim::Gpu &);
    } cases[] = {
        {"upstream port without vendor",
         [](const sim::Tree &tree, const sim::Gpu &) {
             tree.remove("/sys/devices/pci0000:00/0000:00:03.1/0000:09:00.0/vendor");
         }},
        {"downstream port without class",
         [](const sim::Tree &tree, const sim::Gpu &) {
             tree.remove("/sys/devices/pci0000:00/0000:00:03.1/0000:09:00.0/0000:0a:01.0/class");
         }},
        {"bus link outside /sys/devices",
         [](const sim::Tree &tree, const sim::Gpu &) {
             tree.mkdir("/sys/elsewhere/0000:0b:00.0");
             tree.symlink("../../../elsewhere/0000:0b:00.0", "/sys/bus/pci/devices/0000:0b:00.0");
         }},
        {"no bus link", [](const sim::Tree &tree, const sim::Gpu &) { tree.remove("/sys/bus/pci/devices/0000:0b:00.0"); }},
    };
    for (const auto &c : cases) {
        one_gpu m(sim::real_b580());
        c.change(m.tree, m.gpu);
        orvik_pci_link got;
        EXPECT_EQ(orvik_read_pci_link(&m.found, &got), 0) << c.what;
        EXPECT_STREQ(got.port, "") << c.what;
        EXPECT_EQ(got.current_speed.state, A) << c.what;
        EXPECT_EQ(got.current_width.state, A) << c.what;
    }
}

// Read again from the port found before: the values are the port's of
// now, and a port that is gone is looked for again, never read as it was.
TEST(ReadingsLink, ReadAgainFromThePortFound)
{
    one_gpu m(sim::real_b580());
    orvik_pci_link link;
    ASSERT_EQ(orvik_read_pci_link(&m.found, &link), 1);
    EXPECT_STREQ(link.port, "0000:09:00.0");
    const orvik_pci_link first = link;

    const std::string upstream = "/sys/devices/pci0000:00/0000:00:03.1/0000:09:00.0/";
    m.tree.write(upstream + "current_link_speed", "2.5 GT/s PCIe\n");
    m.tree.write(upstream + "current_link_width", "4\n");
    // The maximum is the port's capability: kept, not read again.
    m.tree.write(upstream + "max_link_speed", "2.5 GT/s PCIe\n");
    EXPECT_EQ(orvik_reread_pci_link(&m.found, &link, &link), 1);
    EXPECT_STREQ(link.port, "0000:09:00.0");
    EXPECT_EQ(link.through_switch, 1);
    expect_reading("speed", link.current_speed, {V, 2.5e9});
    expect_reading("width", link.current_width, {V, 4});
    expect_reading("max speed", link.max_speed, {first.max_speed.state, first.max_speed.value});

    // No port found before: the hierarchy is walked.
    orvik_pci_link none{};
    orvik_pci_link again;
    EXPECT_EQ(orvik_reread_pci_link(&m.found, &none, &again), 1);
    EXPECT_STREQ(again.port, "0000:09:00.0");

    // The port is gone: the hierarchy is walked again and breaks there.
    m.tree.remove("/sys/bus/pci/devices/0000:09:00.0");
    EXPECT_EQ(orvik_reread_pci_link(&m.found, &link, &link), 0);
    EXPECT_STREQ(link.port, "");
    EXPECT_EQ(link.current_speed.state, A);
}

// The downgrade files read again: where the kernel made them their value of
// now, where it did not (not a Battlemage) missing at every reading.
TEST(ReadingsLink, DowngradeFilesReadAgainWhereTheKernelMadeThem)
{
    {
        one_gpu m(sim::real_b580());
        orvik_pci_link link;
        ASSERT_EQ(orvik_read_pci_link(&m.found, &link), 1);
        expect_reading("capable", link.downgrade_capable, {V, 0});
        const std::string device = "/sys/devices/" + m.gpu.pci_path + "/";
        m.tree.write(device + "auto_link_downgrade_capable", "1\n");
        m.tree.write(device + "auto_link_downgrade_status", "1\n");
        EXPECT_EQ(orvik_reread_pci_link(&m.found, &link, &link), 1);
        expect_reading("capable again", link.downgrade_capable, {V, 1});
        expect_reading("downgraded again", link.downgraded, {V, 1});
    }
    one_gpu m(sim::arc_a380());
    orvik_pci_link link;
    ASSERT_EQ(orvik_read_pci_link(&m.found, &link), 1);
    for (int reading = 0; reading < 3; ++reading) {
        EXPECT_EQ(link.downgrade_capable.state, U) << reading;
        EXPECT_EQ(link.downgraded.state, U) << reading;
        EXPECT_EQ(orvik_reread_pci_link(&m.found, &link, &link), 1) << reading;
    }
}

// A card without a switch of its own: the GPU function's link is the card's.
TEST(ReadingsLink, CardWithoutSwitch)
{
    sim::Gpu gpu = sim::arc_a380();
    gpu.pci_path = "pci0000:00/0000:00:01.0/" + gpu.pci;
    gpu.ports = {{"0000:00:01.0", 0x8086, 0x460d, sim::link_files("16.0 GT/s PCIe", 16, "16.0 GT/s PCIe", 16)}};
    for (sim::File &file : gpu.device_files)
        if (file.path == "current_link_speed")
            file.content = "8.0 GT/s PCIe\n";
    one_gpu m(gpu);
    orvik_pci_link got;
    EXPECT_EQ(orvik_read_pci_link(&m.found, &got), 1);
    EXPECT_STREQ(got.port, gpu.pci.c_str());
    EXPECT_EQ(got.through_switch, 0);
    expect_reading("speed", got.current_speed, {V, 8e9});
    expect_reading("width", got.current_width, {V, 1});
}

// Impossible clocks, and the idle counter of an i915 GPU without gt/.
TEST(ReadingsClocks, ImpossibleClockAndCardLevelIdleCounter)
{
    {
        one_gpu m(sim::real_b580_impossible());
        orvik_sample sample;
        orvik_monitor_init(&sample);
        orvik_xe_read_frequencies(&m.found, &sample);
        EXPECT_EQ(sample.requested_frequency.state, E);
        EXPECT_EQ(sample.actual_frequency.state, V);
        orvik_gt_history history;
        orvik_gt_history_init(&history);
        orvik_read_gts(&history, &m.found, &sample);
        ASSERT_GE(sample.gt_count, 1u);
        EXPECT_EQ(sample.gts[0].requested_frequency.state, E);
        orvik_read_sensors(&m.found, &sample);
        EXPECT_EQ(sample.gpu_voltage.state, E);
        EXPECT_EQ(sample.fan2.state, E);
        EXPECT_EQ(sample.vram_temperature.state, E);
        EXPECT_EQ(sample.power.state, E);
    }
    one_gpu m(sim::real_comet_lake_rc6(), 1000 * SECOND);
    orvik_sample sample;
    orvik_monitor_init(&sample);
    orvik_gt_history history;
    orvik_gt_history_init(&history);
    orvik_read_gts(&history, &m.found, &sample);
    ASSERT_EQ(sample.gt_count, 1u);
    expect_reading("idle counter", sample.gts[0].idle_residency, {V, 9127.733});
}

}  // namespace
