// Every GT of a GPU: the idle share from the kernel's millisecond counter,
// the GT's role, the C6 state and the throttle reasons as the directory
// holds them.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;
constexpr uint64_t MS = 1000000ULL;
constexpr orvik_state A = ORVIK_STATE_UNAVAILABLE, V = ORVIK_STATE_VALID, PD = ORVIK_STATE_PERMISSION_DENIED,
                      U = ORVIK_STATE_UNSUPPORTED, E = ORVIK_STATE_ERROR;

class Gts : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.activate();
        kernel.set_time(500 * SECOND);
        orvik_gt_history_init(&history);
    }
    void TearDown() override { orvik_sys_set_root(""); }

    orvik_gpu add(const sim::Gpu &gpu)
    {
        sim::add_gpu(tree, gpu);
        kernel.add(gpu);
        return sim::detected(gpu);
    }

    const orvik_sample &read(const orvik_gpu &gpu)
    {
        orvik_monitor_init(&sample);
        orvik_read_gts(&history, &gpu, &sample);
        return sample;
    }

    void expect(const orvik_reading &reading, orvik_state state, double value = 0)
    {
        EXPECT_EQ(reading.state, state) << orvik_state_name(reading.state);
        EXPECT_NEAR(reading.value, value, 1e-9);
    }

    sim::Tree tree;
    sim::Kernel kernel{tree};
    orvik_gt_history history;
    orvik_sample sample;
};

// The share is the counter's growth over the time between two readings.
// The counter counts whole milliseconds: one millisecond plus 1 % of the
// interval above the time that passed is rounding and reads 100 %.
TEST_F(Gts, IdleShareFromTheMillisecondCounter)
{
    const struct {
        const char *what;
        int64_t grown_ms;
        uint64_t elapsed_ns;
        orvik_state state;
        double percent;
    } cases[] = {
        {"a quarter of a second idle", 250, SECOND, V, 25},
        {"never idle", 0, SECOND, V, 0},
        {"idle throughout", 1000, SECOND, V, 100},
        {"rounding of the counter", 1001, SECOND, V, 100},
        {"within 1 % and a millisecond", 1010, SECOND, V, 100},
        {"more than that", 1012, SECOND, E, 0},
        {"a short interval, rounded", 11, 10 * MS, V, 100},
        {"a short interval, impossible", 13, 10 * MS, E, 0},
        {"no time passed", 0, 0, A, 0},
        {"the counter went backwards", -5, SECOND, A, 0},
    };
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu gpu = add(igpu);
    const std::string counter = sim::card_dir(igpu) + "/gt/gt0/rc6_residency_ms";
    uint64_t residency = 123456;
    tree.write(counter, std::to_string(residency) + "\n");
    expect(read(gpu).gts[0].idle, A);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        residency = static_cast<uint64_t>(static_cast<int64_t>(residency) + c.grown_ms);
        tree.write(counter, std::to_string(residency) + "\n");
        kernel.advance(c.elapsed_ns);
        read(gpu);
        expect(sample.gts[0].idle, c.state, c.percent);
        expect(sample.gts[0].idle_residency, V, static_cast<double>(residency) / 1000.0);
    }
    // After the dip the share is measured from the smaller value.
    tree.write(counter, std::to_string(residency + 100) + "\n");
    kernel.advance(SECOND);
    expect(read(gpu).gts[0].idle, V, 10);
}

TEST_F(Gts, IdleCounterThatCannotBeRead)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string counter = sim::device_dir(arc) + "/tile0/gt0/gtidle/idle_residency_ms";
    const struct {
        const char *what;
        const char *content;  // null: no file
        mode_t mode;
        orvik_state state;
    } cases[] = {
        {"text", "idle\n", 0444, E},
        {"a sign", "-5\n", 0444, E},
        {"an exponent", "1e3\n", 0444, E},
        {"unreadable", "5\n", 0, PD},
        {"missing", nullptr, 0, U},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content)
            tree.write(counter, c.content, c.mode);
        else
            tree.remove(counter);
        kernel.advance(SECOND);
        read(gpu);
        expect(sample.gts[0].idle, c.state);
        expect(sample.gts[0].idle_residency, c.state);
        // The clocks do not depend on it.
        expect(sample.gts[0].actual_frequency, V, 600);
    }
}

// i915 kernels without gt/ keep the first GT's clocks on the card and its
// RC6 counter in the card's power directory.
TEST_F(Gts, I915WithoutGtDirectory)
{
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu gpu = add(igpu);
    tree.remove(sim::card_dir(igpu) + "/gt");
    tree.write(sim::card_dir(igpu) + "/power/rc6_residency_ms", "1000\n");
    read(gpu);
    ASSERT_EQ(sample.gt_count, 1u);
    EXPECT_STREQ(sample.gts[0].name, "gt0");
    EXPECT_EQ(sample.gts[0].role, ORVIK_GT_ROLE_RENDER);
    expect(sample.gts[0].actual_frequency, V, 350);
    expect(sample.gts[0].c6, U);
    EXPECT_EQ(sample.gts[0].throttle_reasons.state, U);

    tree.write(sim::card_dir(igpu) + "/power/rc6_residency_ms", "1500\n");
    kernel.advance(SECOND);
    expect(read(gpu).gts[0].idle, V, 50);
}

TEST_F(Gts, XeRoleAndC6State)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string gtidle = sim::device_dir(arc) + "/tile0/gt0/gtidle/";
    const struct {
        const char *name;
        const char *status;
        orvik_gt_role role;
        orvik_state c6;
        double value;
    } cases[] = {
        {"gt0-rc\n", "gt-c6\n", ORVIK_GT_ROLE_RENDER, V, 1},
        {"gt1-mc\n", "gt-c0\n", ORVIK_GT_ROLE_MEDIA, V, 0},
        {"gt0\n", "unknown\n", ORVIK_GT_ROLE_UNKNOWN, A, 0},
        {nullptr, "gt-c7\n", ORVIK_GT_ROLE_UNKNOWN, E, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        if (c.name)
            tree.write(gtidle + "name", c.name);
        else
            tree.remove(gtidle + "name");
        tree.write(gtidle + "idle_status", c.status);
        read(gpu);
        EXPECT_EQ(sample.gts[0].role, c.role);
        expect(sample.gts[0].c6, c.c6, c.value);
    }
}

// Known reasons by bit, unknown ones by their file name; the status and the
// xe summary file are no reasons.
TEST_F(Gts, ThrottleReasonsTheDirectoryHolds)
{
    sim::Gpu arc = sim::arc_a380();
    orvik_gpu gpu = add(arc);
    const std::string throttle = sim::device_dir(arc) + "/tile0/gt0/freq0/throttle/";
    tree.write(throttle + "status", "1\n");
    tree.write(throttle + "reasons", "pl1 psys_pl1\n");
    tree.write(throttle + "reason_pl1", "1\n");
    tree.write(throttle + "reason_vr_tdc", "0\n");
    tree.write(throttle + "reason_psys_pl1", "1\n");
    tree.write(throttle + "reason_soc_thermal", "0\n");
    tree.write(throttle + "reason_" + std::string(50, 'x'), "1\n");
    const orvik_throttle_reasons &reasons = read(gpu).gts[0].throttle_reasons;
    EXPECT_EQ(reasons.state, V);
    EXPECT_EQ(reasons.published, 1u << ORVIK_THROTTLE_PL1 | 1u << ORVIK_THROTTLE_THERMAL |
                                     1u << ORVIK_THROTTLE_VR_TDC);
    EXPECT_EQ(reasons.active, 1u << ORVIK_THROTTLE_PL1);
    ASSERT_EQ(reasons.other_count, 2u);
    EXPECT_STREQ(reasons.others[0].name, "reason_psys_pl1");
    EXPECT_EQ(reasons.others[0].active, 1);
    EXPECT_STREQ(reasons.others[1].name, "reason_soc_thermal");
    EXPECT_EQ(reasons.others[1].active, 0);
    // The throttle status keeps its own reading.
    orvik_xe_read_frequencies(&gpu, &sample);
    expect(sample.throttle, V, 1);
}

TEST_F(Gts, ThrottleReasonsThatCannotBeRead)
{
    sim::Gpu igpu = sim::i915_igpu();
    orvik_gpu gpu = add(igpu);
    const std::string gt = sim::card_dir(igpu) + "/gt/gt0/";
    const struct {
        const char *what;
        const char *file;
        const char *content;  // null: remove the file
        mode_t mode;
        orvik_state state;
    } cases[] = {
        {"unreadable", "throttle_reason_pl1", "0\n", 0, PD},
        {"not a number", "throttle_reason_pl1", "yes\n", 0444, E},
        {"the remaining one missing", "throttle_reason_pl1", nullptr, 0, V},
        {"none left", "throttle_reason_thermal", nullptr, 0, U},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content)
            tree.write(gt + c.file, c.content, c.mode);
        else
            tree.remove(gt + c.file);
        EXPECT_EQ(read(gpu).gts[0].throttle_reasons.state, c.state);
    }
    // Only the status is left: no reason, and the status still reads.
    orvik_i915_read_frequencies(&gpu, &sample);
    expect(sample.throttle, V, 0);
}

// The history belongs to one GPU: reading another one starts afresh, and a
// GPU read again after it compares with nothing.
TEST_F(Gts, HistoryFollowsTheGpu)
{
    orvik_gpu intel = add(sim::i915_igpu());
    orvik_gpu arc = add(sim::arc_a380());
    read(intel);
    kernel.advance(SECOND);
    expect(read(intel).gts[0].idle, V, 0);
    expect(read(arc).gts[0].idle, A);
    kernel.advance(SECOND);
    expect(read(intel).gts[0].idle, A);

    // Without a history there is never a share, and the rest reads.
    orvik_monitor_init(&sample);
    EXPECT_EQ(orvik_read_gts(nullptr, &intel, &sample), 1);
    expect(sample.gts[0].idle, A);
    expect(sample.gts[0].idle_residency, V, 123.456);
}

// The media GT as the B580 publishes it beside GT 0 (xe below tile0, i915
// on Meteor Lake below gt/).
void add_xe_media_gt(std::vector<sim::File> &files, const std::string &gt = "tile0/gt1")
{
    files.push_back({gt + "/freq0/act_freq", "0\n"});
    files.push_back({gt + "/freq0/cur_freq", "1200\n"});
    files.push_back({gt + "/freq0/throttle/reason_pl1", "0\n"});
    files.push_back({gt + "/gtidle/name", "gt1-mc\n"});
    files.push_back({gt + "/gtidle/idle_status", "gt-c6\n"});
    files.push_back({gt + "/gtidle/idle_residency_ms", "1277960\n"});
}

// Between two readings the kernel's GTs change: a GT directory comes or
// goes, or another driver takes the device at the same PCI address. The
// very next reading has the GTs the kernel has then, with their readings;
// the idle share of a GT that stayed goes on, a GT new to the reading (or
// to the driver) starts afresh.
TEST_F(Gts, GtsThatComeAndGo)
{
    struct gt_seen {
        const char *name;
        uint32_t tile;
        orvik_gt_role role;
        double actual;
        orvik_state idle;
    };
    sim::Gpu arc = sim::arc_a380("card1", "0000:03:00.0", 129);
    sim::Gpu b580 = arc;
    add_xe_media_gt(b580.device_files);
    sim::Gpu meteor_lake = sim::i915_igpu();
    meteor_lake.card_files.push_back({"gt/gt1/rps_act_freq_mhz", "0\n"});
    meteor_lake.card_files.push_back({"gt/gt1/rps_cur_freq_mhz", "400\n"});
    meteor_lake.card_files.push_back({"gt/gt1/rc6_residency_ms", "5000\n"});
    meteor_lake.card_files.push_back({"gt/gt1/throttle_reason_pl1", "0\n"});
    // An integrated GPU on xe at the integrated GPU's address.
    sim::Gpu igpu_on_xe = sim::arc_a380("card0", "0000:00:02.0", 128);
    igpu_on_xe.pci_path = meteor_lake.pci_path;
    add_xe_media_gt(igpu_on_xe.device_files);

    const std::string b580_device = sim::device_dir(b580);
    const std::string mtl_card = sim::card_dir(meteor_lake);
    const struct {
        const char *what;
        const sim::Gpu *before;
        const sim::Gpu *after;  // another driver bound at the same address; null: none
        std::function<void(const sim::Tree &)> change;
        std::vector<gt_seen> gts;
    } cases[] = {
        {"the media GT's directory removed", &b580, nullptr,
         [&](const sim::Tree &t) { t.remove(b580_device + "/tile0/gt1"); },
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 600, V}}},
        {"a media GT that appears", &arc, nullptr,
         [&](const sim::Tree &t) {
             std::vector<sim::File> files;
             add_xe_media_gt(files);
             for (const sim::File &file : files)
                 t.write(b580_device + "/" + file.path, file.content, file.mode);
         },
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 600, V}, {"gt1", 0, ORVIK_GT_ROLE_MEDIA, 0, A}}},
        {"a second tile that appears", &arc, nullptr,
         [&](const sim::Tree &t) {
             std::vector<sim::File> files;
             add_xe_media_gt(files, "tile1/gt2");
             for (const sim::File &file : files)
                 t.write(b580_device + "/" + file.path, file.content, file.mode);
         },
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 600, V}, {"gt2", 1, ORVIK_GT_ROLE_MEDIA, 0, A}}},
        {"the whole GT tree written anew, the same GTs", &b580, nullptr,
         [&](const sim::Tree &t) {
             t.remove(b580_device + "/tile0");
             for (const sim::File &file : b580.device_files)
                 if (file.path.rfind("tile0/", 0) == 0)
                     t.write(b580_device + "/" + file.path, file.content, file.mode);
         },
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 600, V}, {"gt1", 0, ORVIK_GT_ROLE_MEDIA, 0, V}}},
        {"i915's media GT removed", &meteor_lake, nullptr,
         [&](const sim::Tree &t) { t.remove(mtl_card + "/gt/gt1"); },
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 350, V}}},
        {"i915 unbound, xe bound", &meteor_lake, &igpu_on_xe, nullptr,
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 600, A}, {"gt1", 0, ORVIK_GT_ROLE_MEDIA, 0, A}}},
        {"xe unbound, i915 bound", &igpu_on_xe, &meteor_lake, nullptr,
         {{"gt0", 0, ORVIK_GT_ROLE_RENDER, 350, A}, {"gt1", 0, ORVIK_GT_ROLE_MEDIA, 0, A}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Tree fresh;
        fresh.activate();
        sim::add_gpu(fresh, *c.before);
        orvik_gpu gpu = sim::detected(*c.before);
        orvik_gt_history_init(&history);
        orvik_monitor_init(&sample);
        orvik_read_gts(&history, &gpu, &sample);
        kernel.advance(SECOND);
        read(gpu);
        ASSERT_EQ(sample.gt_count, c.before == &arc ? 1u : 2u);

        if (c.after) {
            // Unbinding takes the driver's directories, the card and its
            // links with it; the new driver writes its own.
            fresh.remove(sim::device_dir(*c.before));
            fresh.remove("/sys/class/drm/" + c.before->card);
            fresh.remove("/sys/bus/pci/devices/" + c.before->pci);
            sim::add_gpu(fresh, *c.after);
            gpu = sim::detected(*c.after);
            ASSERT_EQ(gpu.driver, c.after->driver == "xe" ? ORVIK_DRIVER_XE : ORVIK_DRIVER_I915);
        } else {
            c.change(fresh);
        }
        kernel.advance(SECOND);
        read(gpu);
        EXPECT_EQ(sample.gt_count, c.gts.size());
        if (sample.gt_count != c.gts.size())
            continue;
        for (size_t i = 0; i < c.gts.size(); ++i) {
            SCOPED_TRACE(i);
            const orvik_gt &gt = sample.gts[i];
            EXPECT_STREQ(gt.name, c.gts[i].name);
            EXPECT_EQ(gt.tile, c.gts[i].tile);
            EXPECT_EQ(gt.role, c.gts[i].role);
            expect(gt.actual_frequency, V, c.gts[i].actual);
            EXPECT_EQ(gt.idle.state, c.gts[i].idle) << orvik_state_name(gt.idle.state);
            EXPECT_EQ(gt.idle_residency.state, V);
            EXPECT_EQ(gt.throttle_reasons.state, V);
        }
        // The layout is kept from here on: the next reading gives the same.
        kernel.advance(SECOND);
        read(gpu);
        EXPECT_EQ(sample.gt_count, c.gts.size());
    }
}

// GT 0's clocks are the sample's main clocks when the frequency reader came
// first, and read anew otherwise.
TEST_F(Gts, FirstGtClocksBesideTheMainClocks)
{
    sim::Gpu arc = sim::arc_a380();
    sim::Gpu igpu = sim::i915_igpu();
    sim::Gpu old_i915 = sim::i915_igpu("card2", "0000:00:03.0", 130);
    old_i915.card_files.erase(std::remove_if(old_i915.card_files.begin(), old_i915.card_files.end(),
                                             [](const sim::File &f) { return f.path.rfind("gt/", 0) == 0; }),
                              old_i915.card_files.end());
    const struct {
        const sim::Gpu *gpu;
        std::string actual;  // the file of GT 0's actual clock
        const orvik_backend *backend;
    } cases[] = {
        {&arc, sim::device_dir(arc) + "/tile0/gt0/freq0/act_freq", &orvik_xe_backend},
        {&igpu, sim::card_dir(igpu) + "/gt/gt0/rps_act_freq_mhz", &orvik_i915_backend},
        {&old_i915, sim::card_dir(old_i915) + "/gt_act_freq_mhz", &orvik_i915_backend},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.actual);
        orvik_gpu gpu = add(*c.gpu);
        orvik_monitor_init(&sample);
        tree.write(c.actual, "500\n");
        c.backend->read_frequencies(&gpu, &sample);
        c.backend->read_gts(&history, &gpu, &sample);
        expect(sample.actual_frequency, V, 500);
        expect(sample.gts[0].actual_frequency, V, 500);
        // Read again on the same sample: the file as it is now.
        tree.write(c.actual, "700\n");
        c.backend->read_gts(&history, &gpu, &sample);
        expect(sample.gts[0].actual_frequency, V, 700);
    }
}

TEST_F(Gts, ListAndOtherDrivers)
{
    sim::Gpu b580 = sim::arc_a380("card1", "0000:0b:00.0", 129);
    b580.device_files.push_back({"tile0/gt1/freq0/act_freq", "0\n"});
    b580.device_files.push_back({"tile0/gt1/gtidle/name", "gt1-mc\n"});
    b580.device_files.push_back({"tile1/gt2/freq0/act_freq", "0\n"});
    b580.device_files.push_back({"tile1/gt2/gtidle/name", "gt2-rc\n"});
    orvik_gpu gpu = add(b580);
    orvik_gt gts[ORVIK_MAX_GTS];
    ASSERT_EQ(orvik_gt_list(&gpu, gts, ORVIK_MAX_GTS), 3u);
    EXPECT_STREQ(gts[1].name, "gt1");
    EXPECT_EQ(gts[1].role, ORVIK_GT_ROLE_MEDIA);
    EXPECT_STREQ(gts[2].name, "gt2");
    EXPECT_EQ(gts[2].tile, 1u);
    EXPECT_EQ(gts[2].id, 2u);
    EXPECT_EQ(gts[2].role, ORVIK_GT_ROLE_RENDER);
    EXPECT_EQ(gts[2].idle.state, A);
    EXPECT_EQ(orvik_gt_list(&gpu, gts, 1), 1u);
    EXPECT_STREQ(orvik_gt_role_name(ORVIK_GT_ROLE_MEDIA), "media");
    EXPECT_STREQ(orvik_gt_role_name(7), "unknown");
    EXPECT_STREQ(orvik_throttle_reason_key(ORVIK_THROTTLE_VR_THERMALERT), "vr_thermalert");
    EXPECT_EQ(orvik_throttle_reason_key(ORVIK_THROTTLE_KNOWN_REASONS), nullptr);

    // A record of no driver has no GTs, and the sample says so.
    orvik_gpu none = gpu;
    none.driver = ORVIK_DRIVER_UNKNOWN;
    sample.gt_count = 3;
    EXPECT_EQ(orvik_read_gts(&history, &none, &sample), 0);
    EXPECT_EQ(sample.gt_count, 0u);
}

}  // namespace
