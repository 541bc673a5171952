// The PM core's power/ files of a GPU's PCI device, as
// drivers/base/power/sysfs.c writes them.
#include "orvik_runtime_pm.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StatusCase {
    const char *text;  // runtime_status as written; null: no such file
    orvik_state state;
    orvik_runtime_status status;
    bool asleep;
};

TEST(RuntimePm, StatusWords)
{
    const StatusCase cases[] = {
        {"active\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_ACTIVE, false},
        {"suspended\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_SUSPENDED, true},
        {"suspending\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_SUSPENDING, true},
        {"resuming\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_RESUMING, false},
        // runtime PM disabled (disable_depth) or a failed callback: awake.
        {"unsupported\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_UNSUPPORTED, false},
        {"error\n", ORVIK_STATE_VALID, ORVIK_RUNTIME_ERROR, false},
        // Not the kernel's words: no state, so nothing is taken for asleep.
        {"suspended", ORVIK_STATE_VALID, ORVIK_RUNTIME_SUSPENDED, true},
        {"Suspended\n", ORVIK_STATE_ERROR, ORVIK_RUNTIME_UNKNOWN, false},
        {"suspended\nactive\n", ORVIK_STATE_ERROR, ORVIK_RUNTIME_UNKNOWN, false},
        {"suspend\n", ORVIK_STATE_ERROR, ORVIK_RUNTIME_UNKNOWN, false},
        {"", ORVIK_STATE_ERROR, ORVIK_RUNTIME_UNKNOWN, false},
        // A kernel without CONFIG_PM has no runtime files.
        {nullptr, ORVIK_STATE_UNSUPPORTED, ORVIK_RUNTIME_UNKNOWN, false},
    };
    for (const StatusCase &c : cases) {
        sim::Tree tree;
        const sim::Gpu arc = sim::arc_a380();
        sim::add_gpu(tree, arc);
        if (c.text)
            tree.write(sim::device_dir(arc) + "/power/runtime_status", c.text, 0444);
        else
            tree.remove(sim::device_dir(arc) + "/power/runtime_status");
        tree.activate();
        const orvik_gpu gpu = sim::detected(arc);
        orvik_runtime_pm pm;
        orvik_read_runtime_pm(&gpu, &pm);
        const std::string what = c.text ? c.text : "(none)";
        EXPECT_EQ(pm.state, c.state) << what;
        EXPECT_EQ(pm.status, c.status) << what;
        EXPECT_EQ(orvik_runtime_pm_asleep(&pm) != 0, c.asleep) << what;
    }
}

TEST(RuntimePm, TimesInSeconds)
{
    sim::Tree tree;
    const sim::Gpu arc = sim::arc_a380();
    sim::add_gpu(tree, arc);
    sim::set_runtime_pm(tree, arc, "suspended", 113594, 180250);
    tree.activate();
    const orvik_gpu gpu = sim::detected(arc);
    orvik_runtime_pm pm;
    orvik_read_runtime_pm(&gpu, &pm);
    ASSERT_EQ(pm.active_time.state, ORVIK_STATE_VALID);
    EXPECT_DOUBLE_EQ(pm.active_time.value, 113.594);
    ASSERT_EQ(pm.suspended_time.state, ORVIK_STATE_VALID);
    EXPECT_DOUBLE_EQ(pm.suspended_time.value, 180.25);

    // Not the kernel's "%llu\n": no number, never a 0.
    tree.write(sim::device_dir(arc) + "/power/runtime_suspended_time", "-5\n", 0444);
    tree.remove(sim::device_dir(arc) + "/power/runtime_active_time");
    orvik_read_runtime_pm(&gpu, &pm);
    EXPECT_EQ(pm.suspended_time.state, ORVIK_STATE_ERROR);
    EXPECT_EQ(pm.active_time.state, ORVIK_STATE_UNSUPPORTED);
    EXPECT_TRUE(orvik_runtime_pm_asleep(&pm));
}

}  // namespace
