// Clock readers: i915 per-GT files with the legacy fallback, xe freq0, the
// state of one attribute, and only the first GT.
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>

namespace {

class Frequency : public ::testing::Test {
protected:
    void SetUp() override { tree.activate(); }
    void TearDown() override { orvik_sys_set_root(""); }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        return sim::detected(gpu);
    }

    int read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        return gpu.driver == ORVIK_DRIVER_XE ? orvik_xe_read_frequencies(&gpu, &sample)
                                              : orvik_i915_read_frequencies(&gpu, &sample);
    }

    // actual, requested, min, max, boost, throttle
    void expect(const orvik_state (&states)[6], const double (&values)[6])
    {
        const orvik_reading *readings[] = {&sample.actual_frequency, &sample.requested_frequency,
                                           &sample.min_frequency,    &sample.max_frequency,
                                           &sample.boost_frequency,  &sample.throttle};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(readings[i]->state, states[i]) << "reading " << i;
            EXPECT_DOUBLE_EQ(readings[i]->value, values[i]) << "reading " << i;
        }
    }

    sim::Tree tree;
    orvik_sample sample;
};

constexpr orvik_state V = ORVIK_STATE_VALID, U = ORVIK_STATE_UNSUPPORTED, A = ORVIK_STATE_UNAVAILABLE;

TEST_F(Frequency, I915PerGtFiles)
{
    sim::Gpu igpu = sim::i915_igpu();
    igpu.card_files.push_back({"gt/gt0/throttle_reason_status", "4\n"});
    // Different legacy values prove that the legacy files are not read.
    igpu.card_files.push_back({"gt_act_freq_mhz", "999\n"});
    orvik_gpu gpu = add(igpu);
    EXPECT_EQ(read(gpu), 1);
    expect({V, V, V, V, V, V}, {350, 350, 300, 1450, 1450, 4});
}

TEST_F(Frequency, I915WithoutGtDirectoryUsesTheCardFiles)
{
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu gpu = add(igpu);
    tree.remove(sim::card_dir(igpu) + "/gt");
    tree.write(sim::card_dir(igpu) + "/gt_act_freq_mhz", "400\n");
    EXPECT_EQ(read(gpu), 1);
    expect({V, V, V, V, V, U}, {400, 350, 300, 1450, 1450, 0});
}

TEST_F(Frequency, I915FallsBackWhenNeitherActualNorRequestedReads)
{
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu gpu = add(igpu);
    const std::string gt = sim::card_dir(igpu) + "/gt/gt0/";
    tree.write(gt + "rps_max_freq_mhz", "1200\n");
    tree.chmod(gt + "rps_act_freq_mhz", 0);
    tree.chmod(gt + "rps_cur_freq_mhz", 0);
    tree.write(sim::card_dir(igpu) + "/gt_cur_freq_mhz", "420\n");
    EXPECT_EQ(read(gpu), 1);
    // Everything comes from the card files, throttle included.
    expect({V, V, V, V, V, U}, {350, 420, 300, 1450, 1450, 0});

    // One readable per-GT clock keeps the per-GT directory.
    tree.chmod(gt + "rps_cur_freq_mhz", 0444);
    EXPECT_EQ(read(gpu), 1);
    expect({ORVIK_STATE_PERMISSION_DENIED, V, V, V, V, V}, {0, 350, 300, 1200, 1450, 0});

    // Neither directory gives a clock.
    tree.chmod(gt + "rps_cur_freq_mhz", 0);
    tree.remove(sim::card_dir(igpu) + "/gt_act_freq_mhz");
    tree.remove(sim::card_dir(igpu) + "/gt_cur_freq_mhz");
    EXPECT_EQ(read(gpu), 0);
    expect({U, U, V, V, V, U}, {0, 0, 300, 1450, 1450, 0});
}

TEST_F(Frequency, OnlyTheFirstGtIsRead)
{
    sim::Gpu igpu = sim::i915_igpu();
    igpu.card_files.push_back({"gt/gt1/rps_act_freq_mhz", "111\n"});
    igpu.card_files.push_back({"gt/gt1/rps_cur_freq_mhz", "111\n"});
    orvik_gpu i915 = add(igpu);
    EXPECT_EQ(read(i915), 1);
    EXPECT_DOUBLE_EQ(sample.actual_frequency.value, 350);

    sim::Gpu arc = sim::arc_a380();
    arc.device_files.push_back({"tile0/gt1/freq0/act_freq", "222\n"});
    arc.device_files.push_back({"tile1/gt0/freq0/act_freq", "333\n"});
    orvik_gpu xe = add(arc);
    EXPECT_EQ(read(xe), 1);
    EXPECT_DOUBLE_EQ(sample.actual_frequency.value, 600);

    // tile0/gt0 without freq0: the next match in name order.
    tree.remove(sim::device_dir(arc) + "/tile0/gt0/freq0");
    EXPECT_EQ(read(xe), 1);
    EXPECT_DOUBLE_EQ(sample.actual_frequency.value, 222);
}

TEST_F(Frequency, XeFreq0)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    EXPECT_EQ(read(gpu), 1);
    // xe offers no boost clock.
    expect({V, V, V, V, U, V}, {600, 600, 300, 2450, 0, 0});

    tree.remove(sim::device_dir(arc) + "/tile0");
    EXPECT_EQ(read(gpu), 0);
    expect({A, A, A, A, A, A}, {0, 0, 0, 0, 0, 0});
}

TEST_F(Frequency, XeKeptPlaceNeverReadsAGoneGt)
{
    // The kept place reads the same as the listing reader after every
    // change: a value, the GT's freq0 gone (the next GT at once), back
    // (after the period), the device gone, another GPU.
    constexpr uint64_t LONG = 3600ULL * 1000000000ULL;
    sim::Gpu arc = sim::arc_a380();
    arc.device_files.push_back({"tile0/gt1/freq0/act_freq", "222\n"});
    orvik_gpu xe = add(arc);
    sim::Gpu other = sim::arc_a380("card2", "0000:04:00.0", 130);
    other.device_files.push_back({"tile0/gt0/freq0/act_freq", "444\n"});
    orvik_gpu second = add(other);
    const std::string gt0 = sim::device_dir(arc) + "/tile0/gt0/freq0";
    orvik_clock_place place{};
    const struct {
        const char *name;
        std::function<void()> change;
        const orvik_gpu *gpu;
        uint64_t max_age;
        int read;
        orvik_state state;
        double actual;
        const char *gt;
    } cases[] = {
        {"found", [] {}, &xe, LONG, 1, V, 600, "tile0/gt0"},
        {"value changed", [&] { tree.write(gt0 + "/act_freq", "650\n"); }, &xe, LONG, 1, V, 650, "tile0/gt0"},
        {"GT gone", [&] { tree.remove(gt0); }, &xe, LONG, 1, V, 222, "tile0/gt1"},
        {"GT back, within the period", [&] { tree.write(gt0 + "/act_freq", "700\n"); }, &xe, LONG, 1, V, 222,
         "tile0/gt1"},
        {"GT back, after the period", [] {}, &xe, 0, 1, V, 700, "tile0/gt0"},
        {"another GPU", [] {}, &second, LONG, 1, V, 444, "tile0/gt0"},
        {"device gone", [&] { tree.remove(sim::device_dir(other)); }, &second, LONG, 0, A, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        orvik_monitor_init(&sample);
        EXPECT_EQ(orvik_xe_read_frequencies_kept(&place, c.max_age, c.gpu, &sample), c.read);
        EXPECT_EQ(sample.actual_frequency.state, c.state);
        EXPECT_DOUBLE_EQ(sample.actual_frequency.value, c.actual);
        EXPECT_STREQ(sample.main_clock_gt, c.gt);
        if (c.max_age == LONG) {
            // The listing reader agrees, except while a GT earlier in name
            // order is back within the period.
            orvik_sample listed;
            orvik_monitor_init(&listed);
            orvik_xe_read_frequencies(c.gpu, &listed);
            if (strcmp(c.name, "GT back, within the period") != 0) {
                EXPECT_EQ(listed.actual_frequency.state, c.state);
                EXPECT_DOUBLE_EQ(listed.actual_frequency.value, c.actual);
            }
        }
    }
}

TEST_F(Frequency, StateOfOneAttribute)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string file = sim::device_dir(arc) + "/tile0/gt0/freq0/act_freq";
    const struct {
        const char *content;
        mode_t mode;
        orvik_state state;
        double value;
    } cases[] = {
        {"1550\n", 0444, V, 1550},  {"0\n", 0444, V, 0},
        {"-1\n", 0444, ORVIK_STATE_ERROR, 0},   {"fast\n", 0444, ORVIK_STATE_ERROR, 0},
        {"inf\n", 0444, ORVIK_STATE_ERROR, 0},  {"1550\n", 0000, ORVIK_STATE_PERMISSION_DENIED, 0},
        {nullptr, 0, U, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        tree.remove(file);
        if (c.content)
            tree.write(file, c.content, c.mode);
        EXPECT_EQ(read(gpu), 1);  // requested_frequency stays valid
        EXPECT_EQ(sample.actual_frequency.state, c.state);
        EXPECT_DOUBLE_EQ(sample.actual_frequency.value, c.value);
    }
}

TEST_F(Frequency, WrongDriverAndNullArguments)
{
    orvik_gpu arc = add(sim::arc_a380());
    orvik_gpu igpu = add(sim::i915_igpu("card0", "0000:00:02.0", 128));
    orvik_monitor_init(&sample);
    sample.actual_frequency = orvik_value(1);
    EXPECT_EQ(orvik_i915_read_frequencies(&arc, &sample), 0);
    expect({A, A, A, A, A, A}, {0, 0, 0, 0, 0, 0});
    sample.max_frequency = orvik_value(1);
    EXPECT_EQ(orvik_xe_read_frequencies(&igpu, &sample), 0);
    expect({A, A, A, A, A, A}, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(orvik_xe_read_frequencies(nullptr, &sample), 0);
    EXPECT_EQ(orvik_i915_read_frequencies(&igpu, nullptr), 0);
}

// sysfs numbers keep '.' as decimal point whatever the user's locale.
TEST_F(Frequency, DecimalPointUnderAGermanLocale)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    tree.write(sim::device_dir(arc) + "/tile0/gt0/freq0/act_freq", "612.5\n");
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    read(gpu);
    setlocale(LC_ALL, "C");
    EXPECT_EQ(sample.actual_frequency.state, V);
    EXPECT_DOUBLE_EQ(sample.actual_frequency.value, 612.5);
}

}  // namespace
