// Hardware sensors: file names per driver, the state of each file, the
// vram label scan, the power-limit fallback and power from the energy counter.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;

class Sensors : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(50 * SECOND);
    }
    void TearDown() override { orvik_sys_set_root(""); }

    // Writes the GPU and returns its detected record.
    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    std::string hwmon(const sim::Gpu &gpu, int index = 3) const
    {
        return sim::device_dir(gpu) + "/hwmon/hwmon" + std::to_string(index);
    }

    int read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        return orvik_read_sensors(&gpu, &sample);
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_sample sample;
};

void expect_reading(const orvik_reading &reading, orvik_state state, double value = 0.0)
{
    EXPECT_EQ(reading.state, state) << orvik_state_name(reading.state);
    EXPECT_DOUBLE_EQ(reading.value, value);
}

TEST_F(Sensors, ArcA380OnXe)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    ASSERT_EQ(read(gpu), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 52.0);
    expect_reading(sample.vram_temperature, ORVIK_STATE_VALID, 58.0);
    expect_reading(sample.fan1, ORVIK_STATE_VALID, 1180.0);
    expect_reading(sample.fan2, ORVIK_STATE_UNSUPPORTED);
    expect_reading(sample.gpu_voltage, ORVIK_STATE_VALID, 0.88);
    expect_reading(sample.power_limit, ORVIK_STATE_VALID, 120.0);
    // No power2_input: the first energy reading has nothing to compare with.
    expect_reading(sample.power, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(sample.timestamp_ns, 50 * SECOND);

    // 20 J in one second.
    tree.write(hwmon(arc) + "/energy2_input", std::to_string(25637161804ULL + 20000000ULL) + "\n");
    kernel.advance(SECOND);
    ASSERT_EQ(read(gpu), 1);
    expect_reading(sample.power, ORVIK_STATE_VALID, 20.0);
    EXPECT_EQ(sample.timestamp_ns, 51 * SECOND);
}

TEST_F(Sensors, I915FileNames)
{
    sim::Gpu igpu = sim::i915_igpu();
    const std::string dir = sim::device_dir(igpu) + "/hwmon/hwmon0/";
    igpu.device_files = {{"hwmon/hwmon0/name", "i915\n"},        {"hwmon/hwmon0/temp1_input", "61000\n"},
                         {"hwmon/hwmon0/temp2_input", "99000\n"},   {"hwmon/hwmon0/in0_input", "1050\n"},
                         {"hwmon/hwmon0/in1_input", "9999\n"},      {"hwmon/hwmon0/power1_max", "35000000\n"},
                         {"hwmon/hwmon0/power2_max", "99000000\n"}, {"hwmon/hwmon0/power1_input", "12500000\n"},
                         {"hwmon/hwmon0/energy1_input", "5\n"}};
    orvik_gpu gpu = add(igpu);
    ASSERT_EQ(read(gpu), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 61.0);
    expect_reading(sample.gpu_voltage, ORVIK_STATE_VALID, 1.05);
    expect_reading(sample.power_limit, ORVIK_STATE_VALID, 35.0);
    // A valid power1_input is taken as it is.
    expect_reading(sample.power, ORVIK_STATE_VALID, 12.5);
    expect_reading(sample.vram_temperature, ORVIK_STATE_UNSUPPORTED);
    expect_reading(sample.fan1, ORVIK_STATE_UNSUPPORTED);
}

TEST_F(Sensors, StateOfOneFile)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string file = hwmon(arc) + "/temp2_input";
    const struct {
        const char *content;  // nullptr: no file
        mode_t mode;
        orvik_state state;
        double value;
    } cases[] = {
        {"45000\n", 0444, ORVIK_STATE_VALID, 45.0},
        {"  -5000 trailing\n", 0444, ORVIK_STATE_VALID, -5.0},
        {"1.5e4", 0444, ORVIK_STATE_VALID, 15.0},
        {"hot\n", 0444, ORVIK_STATE_ERROR, 0},
        {"", 0444, ORVIK_STATE_ERROR, 0},
        {"nan\n", 0444, ORVIK_STATE_ERROR, 0},
        {"inf\n", 0444, ORVIK_STATE_ERROR, 0},
        {"45000\n", 0000, ORVIK_STATE_PERMISSION_DENIED, 0},
        {nullptr, 0, ORVIK_STATE_UNSUPPORTED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        tree.remove(file);
        if (c.content)
            tree.write(file, c.content, c.mode);
        ASSERT_EQ(read(gpu), 1);
        expect_reading(sample.gpu_temperature, c.state, c.value);
    }
}

// The sample's limit is the sustained one (powerN_max) alone: a burst
// limit (powerN_cap) beside no sustained limit is no sustained limit.
TEST_F(Sensors, PowerLimitIsTheSustainedLimitAlone)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string max = hwmon(arc) + "/power2_max", cap = hwmon(arc) + "/power2_cap";
    const struct {
        const char *max_content;
        mode_t max_mode;
        const char *cap_content;
        orvik_state state;
        double value;
    } cases[] = {
        {"120000000", 0444, "90000000", ORVIK_STATE_VALID, 120.0},
        {nullptr, 0, "90000000", ORVIK_STATE_UNSUPPORTED, 0},
        {nullptr, 0, "lots", ORVIK_STATE_UNSUPPORTED, 0},
        {nullptr, 0, nullptr, ORVIK_STATE_UNSUPPORTED, 0},
        {"120000000", 0000, "90000000", ORVIK_STATE_PERMISSION_DENIED, 0},
        {"lots", 0444, "90000000", ORVIK_STATE_ERROR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.max_content ? c.max_content : "-") << " / "
                                        << (c.cap_content ? c.cap_content : "-") << " mode " << c.max_mode);
        tree.remove(max);
        tree.remove(cap);
        if (c.max_content)
            tree.write(max, c.max_content, c.max_mode);
        if (c.cap_content)
            tree.write(cap, c.cap_content);
        read(gpu);
        expect_reading(sample.power_limit, c.state, c.value);
    }
}

TEST_F(Sensors, XePowerLimitIsTheFirstSustainedFile)
{
    // power2_max, then power1_max; a burst (cap) or crit limit is no
    // sustained limit (a B580 on 6.15 kernels has a card cap and crit, on
    // 6.16 crit alone).
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const char *files[] = {"power2_max", "power2_cap", "power1_max", "power1_cap", "power1_crit", "power2_crit"};
    const struct {
        const char *name;
        const char *values[6];  // per file above; nullptr: missing
        orvik_state state;
        double watts;
    } cases[] = {
        {"all", {"55000000", "60000000", "70000000", "80000000", "380000000", "400000000"}, ORVIK_STATE_VALID, 55},
        {"package cap", {nullptr, "60000000", "70000000", "80000000", "380000000", nullptr}, ORVIK_STATE_VALID, 70},
        {"card max", {nullptr, nullptr, "70000000", "80000000", "380000000", nullptr}, ORVIK_STATE_VALID, 70},
        {"card cap (B580, 6.15)", {nullptr, nullptr, nullptr, "190000000", "380000000", nullptr},
         ORVIK_STATE_UNSUPPORTED, 0},
        {"crit only (B580, 6.16)", {nullptr, nullptr, nullptr, nullptr, "380000000", "400000000"},
         ORVIK_STATE_UNSUPPORTED, 0},
        {"unreadable card cap", {nullptr, nullptr, nullptr, "much", "380000000", nullptr}, ORVIK_STATE_UNSUPPORTED, 0},
        {"unreadable card max", {nullptr, nullptr, "much", "80000000", "380000000", nullptr}, ORVIK_STATE_ERROR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 6; ++i) {
            tree.remove(hwmon(arc) + "/" + files[i]);
            if (c.values[i])
                tree.write(hwmon(arc) + "/" + files[i], std::string(c.values[i]) + "\n");
        }
        read(gpu);
        expect_reading(sample.power_limit, c.state, c.watts);
    }
}

TEST_F(Sensors, VramLabelScan)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string dir = hwmon(arc);
    struct label {
        const char *file;
        const char *content;
        mode_t mode;
    };
    const struct {
        const char *name;
        std::vector<label> labels;
        orvik_state state;
        double value;
    } cases[] = {
        {"exact word", {{"temp3_label", "vram\n", 0444}}, ORVIK_STATE_VALID, 30.0},
        {"leading blanks", {{"temp3_label", "  vram", 0444}}, ORVIK_STATE_VALID, 30.0},
        {"upper case", {{"temp3_label", "VRAM\n", 0444}}, ORVIK_STATE_UNSUPPORTED, 0},
        {"longer word", {{"temp3_label", "vram_hot\n", 0444}}, ORVIK_STATE_UNSUPPORTED, 0},
        {"suffix behind _label", {{"temp3_labelx", "vram\n", 0444}}, ORVIK_STATE_UNSUPPORTED, 0},
        {"no number", {{"temp_label", "vram\n", 0444}}, ORVIK_STATE_UNSUPPORTED, 0},
        {"no labels", {}, ORVIK_STATE_UNSUPPORTED, 0},
        {"unreadable only", {{"temp3_label", "vram\n", 0000}}, ORVIK_STATE_PERMISSION_DENIED, 0},
        {"unreadable then vram", {{"temp1_label", "vram\n", 0000}, {"temp3_label", "vram\n", 0444}},
         ORVIK_STATE_VALID, 30.0},
        // Name order: temp10_label comes before temp9_label.
        {"sorted by name", {{"temp9_label", "vram\n", 0444}, {"temp10_label", "vram\n", 0444}},
         ORVIK_STATE_VALID, 100.0},
        {"input missing", {{"temp4_label", "vram\n", 0444}}, ORVIK_STATE_UNSUPPORTED, 0},
    };
    tree.write(dir + "/temp3_input", "30000\n");
    tree.write(dir + "/temp9_input", "90000\n");
    tree.write(dir + "/temp10_input", "100000\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *file : {"temp1_label", "temp2_label", "temp3_label", "temp3_labelx", "temp_label",
                                 "temp4_label", "temp9_label", "temp10_label"})
            tree.remove(dir + "/" + file);
        for (const label &l : c.labels)
            tree.write(dir + "/" + l.file, l.content, l.mode);
        read(gpu);
        expect_reading(sample.vram_temperature, c.state, c.value);
    }
}

TEST_F(Sensors, EnergyCounterGoingBackwardsRestartsTheComparison)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string energy = hwmon(arc) + "/energy2_input";
    const struct {
        uint64_t counter;
        uint64_t advance_ns;
        orvik_state state;
        double watts;
    } steps[] = {
        {1000000000, 0, ORVIK_STATE_UNAVAILABLE, 0},
        {1030000000, 2 * SECOND, ORVIK_STATE_VALID, 15.0},
        {500000000, SECOND, ORVIK_STATE_UNAVAILABLE, 0},  // wrapped or reset
        {510000000, SECOND / 2, ORVIK_STATE_VALID, 20.0},  // from the smaller value
        {520000000, 0, ORVIK_STATE_UNAVAILABLE, 0},       // no time passed
        {530000000, SECOND, ORVIK_STATE_VALID, 10.0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.counter);
        tree.write(energy, std::to_string(step.counter) + "\n");
        kernel.advance(step.advance_ns);
        read(gpu);
        expect_reading(sample.power, step.state, step.watts);
    }
}

TEST_F(Sensors, EnergyFileStates)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string energy = hwmon(arc) + "/energy2_input";
    const std::string input = hwmon(arc) + "/power2_input";

    tree.remove(energy);
    read(gpu);
    expect_reading(sample.power, ORVIK_STATE_UNSUPPORTED);
    tree.write(energy, "12\n", 0000);
    read(gpu);
    expect_reading(sample.power, ORVIK_STATE_PERMISSION_DENIED);
    // No counter: words, a sign, a count beyond 64 bits, a number with more behind.
    for (const char *text : {"joules\n", "-5\n", "18446744073709551616\n", "12 J\n"}) {
        SCOPED_TRACE(text);
        tree.write(energy, text);
        read(gpu);
        expect_reading(sample.power, ORVIK_STATE_ERROR);
        expect_reading(sample.energy, ORVIK_STATE_ERROR);
    }

    // A power2_input that gives no valid reading falls through to the energy counter.
    tree.write(input, "garbage\n");
    tree.write(energy, "1000000\n");
    read(gpu);
    expect_reading(sample.power, ORVIK_STATE_UNAVAILABLE);
    tree.write(energy, "4000000\n");
    kernel.advance(SECOND);
    read(gpu);
    expect_reading(sample.power, ORVIK_STATE_VALID, 3.0);
    tree.write(input, "7000000\n");
    read(gpu);
    expect_reading(sample.power, ORVIK_STATE_VALID, 7.0);
}

TEST_F(Sensors, HwmonDirectoryChoice)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    tree.remove(hwmon(arc));
    const std::string base = sim::device_dir(arc) + "/hwmon/";
    // hwmon1 belongs to another driver, hwmon2 has no name; hwmon4 and
    // hwmon5 both name xe and the first in name order wins.
    tree.write(base + "hwmon1/name", "i915\n");
    tree.write(base + "hwmon1/temp2_input", "11000\n");
    tree.write(base + "hwmon2/temp2_input", "22000\n");
    tree.write(base + "hwmon4/name", "xe\n");
    tree.write(base + "hwmon4/temp2_input", "44000\n");
    tree.write(base + "hwmon5/name", "xe\n");
    tree.write(base + "hwmon5/temp2_input", "55000\n");
    ASSERT_EQ(read(gpu), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 44.0);

    // An i915 GPU record on the same device takes the i915 directory.
    orvik_gpu as_i915 = gpu;
    as_i915.driver = ORVIK_DRIVER_I915;
    tree.write(base + "hwmon1/temp1_input", "33000\n");
    ASSERT_EQ(read(as_i915), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 33.0);
}

// A layout kept between readings (the exporter's): every value is read
// at every reading, a file or directory that goes is seen at once, a file
// that comes once the layout is found anew.
TEST_F(Sensors, KeptLayoutFollowsTheDirectory)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    constexpr uint64_t AGE = 10 * SECOND;
    auto layout = std::make_unique<orvik_hwmon_layout>();
    auto read_kept = [&] {
        orvik_monitor_init(&sample);
        return orvik_read_sensors_kept(layout.get(), AGE, &gpu, &sample);
    };
    ASSERT_EQ(read_kept(), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 52.0);
    expect_reading(sample.vram_temperature, ORVIK_STATE_VALID, 58.0);
    EXPECT_STREQ(sample.sensors.power[ORVIK_POWER_CARD].label, "card");

    tree.write(hwmon(arc) + "/temp2_input", "61000\n");
    tree.write(hwmon(arc) + "/fan1_input", "0\n", 0000);
    ASSERT_EQ(read_kept(), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 61.0);
    expect_reading(sample.fan1, ORVIK_STATE_PERMISSION_DENIED);

    tree.remove(hwmon(arc) + "/temp3_input");
    ASSERT_EQ(read_kept(), 1);
    expect_reading(sample.vram_temperature, ORVIK_STATE_UNSUPPORTED);

    tree.write(hwmon(arc) + "/fan2_input", "900\n");
    kernel.advance(AGE);
    ASSERT_EQ(read_kept(), 1);
    expect_reading(sample.fan2, ORVIK_STATE_VALID, 900.0);

    // The driver makes its directory anew under another name (unbound and
    // bound again): the reading that finds the old one gone starts again.
    tree.remove(hwmon(arc));
    tree.write(hwmon(arc, 7) + "/name", "xe\n");
    tree.write(hwmon(arc, 7) + "/temp2_input", "70000\n");
    ASSERT_EQ(read_kept(), 1);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_VALID, 70.0);
    expect_reading(sample.vram_temperature, ORVIK_STATE_UNSUPPORTED);
    expect_reading(sample.fan2, ORVIK_STATE_UNSUPPORTED);

    // No hwmon directory at all: nothing, and nothing kept.
    tree.remove(hwmon(arc, 7));
    EXPECT_EQ(read_kept(), 0);
    EXPECT_EQ(layout->kept, 0);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_UNAVAILABLE);
    orvik_hwmon_layout_cleanup(layout.get());
}

TEST_F(Sensors, NothingToReadLeavesAllUnavailable)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    orvik_gpu unknown = gpu;
    unknown.driver = ORVIK_DRIVER_UNKNOWN;

    orvik_monitor_init(&sample);
    sample.gpu_temperature = orvik_value(1.0);
    sample.power = orvik_value(2.0);
    EXPECT_EQ(orvik_read_sensors(&unknown, &sample), 0);
    expect_reading(sample.gpu_temperature, ORVIK_STATE_UNAVAILABLE);
    expect_reading(sample.power, ORVIK_STATE_UNAVAILABLE);

    // An integrated GPU has no hwmon directory at all.
    orvik_gpu igpu = add(sim::i915_igpu());
    sample.fan1 = orvik_value(3.0);
    EXPECT_EQ(orvik_read_sensors(&igpu, &sample), 0);
    expect_reading(sample.fan1, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(sample.timestamp_ns, 0u);

    tree.write(hwmon(arc) + "/name", "i915\n");
    EXPECT_EQ(read(gpu), 0);
    EXPECT_EQ(orvik_read_sensors(nullptr, &sample), 0);
    EXPECT_EQ(orvik_read_sensors(&gpu, nullptr), 0);
}

}  // namespace
