// The energy history keeps 64 files for the life of the process: the 65th
// distinct energy file gives an error. In its own program because the
// table is never cleared.
#include "kernel.h"
#include "orvik_monitor.h"
#include "orvik_sys.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <string>

TEST(EnergyTable, SixtyFifthFileIsAnError)
{
    sim::Tree tree;
    sim::Kernel kernel(tree);
    tree.activate();
    sim::Gpu arc = sim::arc_a380();
    sim::add_gpu(tree, arc);
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 1);
    const orvik_gpu &gpu = list.gpus[0];
    const std::string base = sim::device_dir(arc) + "/hwmon/";
    tree.remove(base + "hwmon3");

    orvik_sample sample;
    for (int i = 0; i < 65; ++i) {
        // Every call finds its hwmon directory under a new name.
        if (i > 0)
            tree.remove(base + "hwmon" + std::to_string(99 + i));
        tree.write(base + "hwmon" + std::to_string(100 + i) + "/name", "xe\n");
        tree.write(base + "hwmon" + std::to_string(100 + i) + "/energy2_input", "1000\n");
        orvik_monitor_init(&sample);
        ASSERT_EQ(orvik_read_sensors(&gpu, &sample), 1);
        EXPECT_EQ(sample.power.state, i < 64 ? ORVIK_STATE_UNAVAILABLE : ORVIK_STATE_ERROR) << i;
    }
    // A file already in the table still measures.
    tree.write(base + "hwmon164/energy2_input", "1000\n");
    tree.remove(base + "hwmon164");
    tree.write(base + "hwmon100/name", "xe\n");
    tree.write(base + "hwmon100/energy2_input", "2001000\n");
    kernel.advance(1000000000);
    orvik_monitor_init(&sample);
    orvik_read_sensors(&gpu, &sample);
    EXPECT_EQ(sample.power.state, ORVIK_STATE_VALID);
    orvik_sys_set_root("");
}
