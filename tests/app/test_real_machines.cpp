// The window over each machine laid out as a real one publishes it: the GPU
// named from a small PCI ID database below the simulated root (or from the
// program's own table for cards newer than the database), the monitoring
// page with direct values, the helper's frames for that machine and the
// GTs on the overview and hardware pages; and the monitoring session's
// sample with its GT and package readings.
#include "monitor_test.h"
#include "orvik_monitor_session.h"

#include <memory>

namespace {

using gui::text;

struct MachineCase {
    const char *name;      // sim::Machine name of the real-layout GPU
    const char *selector;  // the drop-down's text
    const char *gts;       // the overview's GTs (German)
    // The hardware page's GT rows: caption and value (German), null beyond.
    const char *gt_rows[2][2];
};

// Debian's database lists the A380 and Comet Lake but not the B580.
constexpr const char DATABASE[] = "8086  Intel Corporation\n"
                                  "\t56a5  DG2 [Arc A380]\n"
                                  "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
                                  "\t9b41  CometLake-U GT2 [UHD Graphics]\n";

class RealMachineWindow : public MonitorWindow, public ::testing::WithParamInterface<MachineCase> {
protected:
    const char *gpus() const override { return GetParam().name; }
};

int visible_engine_rows()
{
    int visible = 0;
    for (GtkWidget *row : gui::monitoring()->engine_rows)
        visible += row && gtk_widget_get_visible(row) ? 1 : 0;
    return visible;
}

TEST_P(RealMachineWindow, NamedMonitoredAndHelperFramesShown)
{
    const MachineCase &c = GetParam();
    machine->tree().write("/usr/share/misc/pci.ids", DATABASE);
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, c.name);
    open();

    ASSERT_EQ(gui::selector_items(gui::win()->gpu_selector), 1u);
    EXPECT_EQ(gui::selector_item(gui::win()->gpu_selector, 0), c.selector);

    show_page("monitoring");
    // Direct values: every machine publishes clocks.
    EXPECT_NE(text(gui::monitoring()->actual_frequency_label), "Nicht verfügbar");
    EXPECT_NE(text(gui::monitoring()->max_frequency_label), "Nicht verfügbar");
    if (!helper)
        GTEST_SKIP() << why;

    click_and_wait();
    ASSERT_EQ(gui::auth()->authorized, 1);
    ASSERT_TRUE(wait_for_status("Monitoring-Helper aktiv", 6)) << joined_statuses() << gui::printed();
    EXPECT_TRUE(gui::wait_until(
        [] { return visible_engine_rows() > 0 && text(gui::monitoring()->engine_values[0]).back() == '%'; }, 6))
        << text(gui::monitoring()->engine_values[0]);
    EXPECT_EQ(gui::session()->helper_gpu, 0u);
    EXPECT_EQ(gui::printed().find("Helper finished:"), std::string::npos) << gui::printed();
}

// The overview names the GPU's GTs by role; the hardware page lists each
// with its tile and number, and only those.
TEST_P(RealMachineWindow, OverviewAndHardwareListTheGts)
{
    const MachineCase &c = GetParam();
    machine->tree().write("/usr/share/misc/pci.ids", DATABASE);
    open();
    EXPECT_EQ(text(gui::overview()->gts_label), c.gts);
    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        const bool listed = i < 2 && c.gt_rows[i][0];
        EXPECT_EQ(gtk_widget_get_visible(gui::hardware()->gt_rows[i]), listed) << i;
        if (!listed)
            continue;
        EXPECT_EQ(text(gui::hardware()->gt_captions[i]), c.gt_rows[i][0]);
        EXPECT_EQ(text(gui::hardware()->gt_values[i]), c.gt_rows[i][1]);
    }
}

constexpr const char *RENDER[2] = {"Render-GT", "Tile 0, GT 0"};
constexpr const char *MEDIA[2] = {"Medien-GT", "Tile 0, GT 1"};

INSTANTIATE_TEST_SUITE_P(
    Captured, RealMachineWindow,
    ::testing::Values(
        MachineCase{"a380-i915", "Intel Arc A380 | i915 | 0000:0b:00.0", "Render-GT", {{RENDER[0], RENDER[1]}}},
        MachineCase{"a380-xe", "Intel Arc A380 | xe | 0000:08:00.0", "Render-GT", {{RENDER[0], RENDER[1]}}},
        MachineCase{"b580", "Intel Arc B580 | xe | 0000:0b:00.0", "Render-GT, Medien-GT",
                    {{RENDER[0], RENDER[1]}, {MEDIA[0], MEDIA[1]}}},
        MachineCase{"b580-cap", "Intel Arc B580 | xe | 0000:0b:00.0", "Render-GT, Medien-GT",
                    {{RENDER[0], RENDER[1]}, {MEDIA[0], MEDIA[1]}}},
        MachineCase{"cometlake", "Intel UHD Graphics | i915 | 0000:00:02.0", "Render-GT", {{RENDER[0], RENDER[1]}}},
        MachineCase{"tigerlake-xe", "Intel Iris Xe Graphics | xe | 0000:00:02.0", "Render-GT",
                    {{RENDER[0], RENDER[1]}}},
        MachineCase{"meteorlake", "Intel Graphics [8086:7d55] | i915 | 0000:00:02.0", "Render-GT, Medien-GT",
                    {{RENDER[0], RENDER[1]}, {MEDIA[0], MEDIA[1]}}}),
    [](const ::testing::TestParamInfo<MachineCase> &param) {
        std::string name = param.param.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// The monitoring session's finished sample over an integrated GPU with a
// media GT, without any window: every GT and the package temperature read
// directly, the CPU package's power refused until the helper counts it,
// then taken from the helper's frames.
struct Seen {
    orvik_sample sample;
    int frames;
    bool ended;
};

void seen_show(const orvik_monitor_frame *frame, gpointer data)
{
    auto *seen = static_cast<Seen *>(data);
    if (frame->outcome != orvik_monitor_outcome::sampled)
        return;
    seen->sample = *frame->sample;
    ++seen->frames;
}

void seen_ended(gpointer data)
{
    static_cast<Seen *>(data)->ended = true;
}

TEST(SessionReadings, DirectReadingsThenThePackagePowerFromTheHelper)
{
    sim::Machine machine("meteorlake");
    std::string why;
    const bool helper = monitor_paths::prepare_helper(&why, "meteorlake");
    orvik_gpu_list gpus;
    ASSERT_EQ(orvik_gpu_detect(&gpus), 1);
    auto seen = std::make_unique<Seen>();
    const orvik_monitor_callbacks callbacks = {seen_show, nullptr, seen_ended};
    orvik_monitor_session *session = orvik_monitor_session_new(&gpus, &callbacks, seen.get());
    orvik_monitor_session_set_gpu(session, 0);
    orvik_monitor_session_set_shown(session, true);
    ASSERT_EQ(seen->frames, 1);

    const orvik_sample &s = seen->sample;
    ASSERT_EQ(s.gt_count, 2u);
    EXPECT_EQ(s.gts[0].role, ORVIK_GT_ROLE_RENDER);
    EXPECT_EQ(s.gts[1].role, ORVIK_GT_ROLE_MEDIA);
    EXPECT_EQ(s.gts[1].requested_frequency.state, ORVIK_STATE_VALID);
    EXPECT_EQ(s.gts[1].idle.state, ORVIK_STATE_UNAVAILABLE);
    EXPECT_EQ(s.package_temperature.state, ORVIK_STATE_VALID);
    EXPECT_NEAR(s.package_temperature.value, 55, 2.5);
    // Only a process with CAP_PERFMON counts the package's energy.
    EXPECT_EQ(s.rapl_gpu_power.state, ORVIK_STATE_PERMISSION_DENIED);
    EXPECT_EQ(s.rapl_package_power.state, ORVIK_STATE_PERMISSION_DENIED);

    // The next tick compares the idle counters: the GTs idle 90 % of the time.
    g_usleep(200000);
    orvik_monitor_session_tick(session);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.gts[i].idle.state, ORVIK_STATE_VALID) << i;
        EXPECT_NEAR(s.gts[i].idle.value, 90, 2) << i;
    }

    if (helper) {
        orvik_monitor_session_set_authorized(session, true);
        const gint64 until = g_get_monotonic_time() + 8 * G_USEC_PER_SEC;
        while (s.rapl_package_power.state != ORVIK_STATE_VALID && g_get_monotonic_time() < until)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(s.rapl_gpu_power.state, ORVIK_STATE_VALID);
        EXPECT_NEAR(s.rapl_gpu_power.value, 3.2, 1e-4);
        EXPECT_NEAR(s.rapl_package_power.value, 14, 1e-4);
        EXPECT_EQ(s.gt_count, 2u);
        EXPECT_EQ(s.engine_count, 6u);
    }
    if (orvik_monitor_session_close(session)) {
        const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!seen->ended && g_get_monotonic_time() < until)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(seen->ended);
    }
    orvik_monitor_session_free(session);
    if (!helper)
        GTEST_SKIP() << why;
}

class RemoveHelper : public ::testing::Environment {
public:
    void TearDown() override { monitor_paths::remove_helper(); }
};
const ::testing::Environment *const remove_helper_at_end = ::testing::AddGlobalTestEnvironment(new RemoveHelper);

}  // namespace
