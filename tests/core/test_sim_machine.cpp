// A simulated machine looks alive to every reader: values move with time
// and the engine counters count.
#include "machine.h"
#include "orvik_monitor.h"

#include <gtest/gtest.h>

TEST(SimulatedMachine, EveryReaderSeesALiveGpu)
{
    sim::Machine machine("a380,i915");
    orvik_gpu_list list;
    ASSERT_EQ(orvik_gpu_detect(&list), 2);
    const orvik_gpu &arc = list.gpus[0];
    const orvik_gpu &igpu = list.gpus[1];
    ASSERT_EQ(arc.driver, ORVIK_DRIVER_XE);
    ASSERT_EQ(igpu.driver, ORVIK_DRIVER_I915);

    orvik_sample first, second;
    orvik_engine_counters arc_counters, igpu_counters;
    orvik_engine_counters_init(&arc_counters);
    orvik_engine_counters_init(&igpu_counters);
    orvik_monitor_init(&first);
    EXPECT_EQ(orvik_read_sensors(&arc, &first), 1);
    EXPECT_EQ(orvik_xe_read_engines(&arc_counters, &arc, &first), 1);
    EXPECT_EQ(orvik_i915_read_engines(&igpu_counters, &igpu, &first), 1);

    double temperature = first.gpu_temperature.value;
    for (int step = 1; step <= 3; ++step) {
        machine.kernel().advance(1500000000ULL);
        machine.tick();
        orvik_monitor_init(&second);
        const orvik_backend *xe = orvik_backend_get(arc.driver);
        EXPECT_EQ(xe->read_sensors(&arc, &second), 1);
        EXPECT_EQ(xe->read_frequencies(&arc, &second), 1);
        EXPECT_EQ(xe->read_memory(&arc, &second), 1);
        EXPECT_EQ(xe->read_engines(&arc_counters, &arc, &second), 1);
        EXPECT_EQ(second.power.state, ORVIK_STATE_VALID);
        temperature = second.gpu_temperature.value;
        EXPECT_GT(second.power.value, 10.0);
        EXPECT_LT(second.power.value, 30.0);
        EXPECT_EQ(second.power_limit.value, 120.0);
        EXPECT_EQ(second.vram_temperature.state, ORVIK_STATE_VALID);
        EXPECT_GE(second.actual_frequency.value, 300.0);
        EXPECT_LE(second.actual_frequency.value, 2450.0);
        EXPECT_EQ(second.vram_total.value, 6ULL << 30);
        EXPECT_EQ(second.vram_used.state, ORVIK_STATE_VALID);
        ASSERT_EQ(second.engine_count, 7u);
        EXPECT_STREQ(second.engines[0].name, "gt0-rcs0-busy");
        EXPECT_EQ(second.engines[0].busy.state, ORVIK_STATE_VALID);
        EXPECT_NEAR(second.engines[0].busy.value, 35.0, 0.01);

        const orvik_backend *i915 = orvik_backend_get(igpu.driver);
        orvik_monitor_init(&second);
        EXPECT_EQ(i915->read_sensors(&igpu, &second), 0);  // no hwmon
        EXPECT_EQ(i915->read_frequencies(&igpu, &second), 1);
        EXPECT_EQ(second.throttle.state, ORVIK_STATE_VALID);
        EXPECT_EQ(i915->read_memory(&igpu, &second), 0);  // system memory only
        EXPECT_EQ(second.vram_total.state, ORVIK_STATE_UNSUPPORTED);
        EXPECT_EQ(i915->read_engines(&igpu_counters, &igpu, &second), 1);
        ASSERT_EQ(second.engine_count, 5u);
        EXPECT_STREQ(second.engines[1].name, "rcs0-busy");
        EXPECT_NEAR(second.engines[1].busy.value, 30.0, 0.01);
    }
    EXPECT_EQ(first.gpu_temperature.state, ORVIK_STATE_VALID);
    EXPECT_NE(first.gpu_temperature.value, temperature);
    orvik_engine_counters_cleanup(&arc_counters);
    orvik_engine_counters_cleanup(&igpu_counters);
    EXPECT_EQ(machine.kernel().open_counters(), 0u);
}

TEST(SimulatedMachine, RealMachineGpusKeepTheirAddressesAndStoppedFans)
{
    {
        sim::Machine machine("a380-xe,b580,cometlake");
        orvik_gpu_list list;
        ASSERT_EQ(orvik_gpu_detect(&list), 3);
        for (const char *pci : {"0000:08:00.0", "0000:0b:00.0", "0000:00:02.0"})
            EXPECT_NE(orvik_gpu_find(&list, pci), nullptr) << pci;
        const orvik_gpu *b580 = orvik_gpu_find(&list, "0000:0b:00.0");
        ASSERT_NE(b580, nullptr);
        EXPECT_STREQ(b580->card, "card1");
        // The B580's first fan stands still, the second turns.
        machine.kernel().advance(3000000000ULL);
        machine.tick();
        orvik_sample sample;
        orvik_monitor_init(&sample);
        ASSERT_EQ(orvik_read_sensors(b580, &sample), 1);
        EXPECT_EQ(sample.fan1.state, ORVIK_STATE_VALID);
        EXPECT_EQ(sample.fan1.value, 0.0);
        EXPECT_NE(sample.fan2.value, 418.0);
    }
    // Two cards at one address: the B580 and the A380 on i915 were captured
    // at 0000:0b:00.0 on different machines.
    EXPECT_THROW(sim::Machine("b580,a380-i915"), std::invalid_argument);
    EXPECT_THROW(sim::Machine("b770"), std::invalid_argument);
}
