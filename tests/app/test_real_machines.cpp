// The window over each machine laid out as a real one publishes it: the GPU
// named from a small PCI ID database below the simulated root (or from the
// program's own table for cards newer than the database), the monitoring
// page with direct values, and the helper's frames for that machine.
#include "monitor_test.h"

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

class RemoveHelper : public ::testing::Environment {
public:
    void TearDown() override { monitor_paths::remove_helper(); }
};
const ::testing::Environment *const remove_helper_at_end = ::testing::AddGlobalTestEnvironment(new RemoveHelper);

}  // namespace
