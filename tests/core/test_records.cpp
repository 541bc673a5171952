#include "orvik_monitor.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Records, StateAndDriverNames)
{
    const struct {
        orvik_state state;
        const char *name;
    } states[] = {{0, "unavailable"}, {1, "valid"}, {2, "permission denied"}, {3, "unsupported"},
                  {4, "error"}, {5, "unavailable"}, {-1, "unavailable"}, {1000, "unavailable"}};
    for (const auto &row : states)
        EXPECT_STREQ(orvik_state_name(row.state), row.name) << row.state;

    EXPECT_STREQ(orvik_driver_name(1), "i915");
    EXPECT_STREQ(orvik_driver_name(2), "xe");
    EXPECT_STREQ(orvik_driver_name(0), "unknown");
    EXPECT_STREQ(orvik_driver_name(3), "unknown");
}

TEST(Records, BackendTables)
{
    EXPECT_EQ(orvik_backend_get(1), &orvik_i915_backend);
    EXPECT_EQ(orvik_backend_get(2), &orvik_xe_backend);
    EXPECT_EQ(orvik_backend_get(0), nullptr);
    EXPECT_EQ(orvik_backend_get(3), nullptr);
    EXPECT_STREQ(orvik_i915_backend.name, "Intel i915 Backend");
    EXPECT_STREQ(orvik_xe_backend.name, "Intel Xe Backend");
    for (const orvik_backend *backend : {&orvik_i915_backend, &orvik_xe_backend}) {
        EXPECT_NE(backend->read_sensors, nullptr);
        EXPECT_NE(backend->read_frequencies, nullptr);
        EXPECT_NE(backend->read_memory, nullptr);
        EXPECT_NE(backend->read_engines, nullptr);
    }
    EXPECT_EQ(orvik_i915_backend.read_sensors, orvik_xe_backend.read_sensors);
}

TEST(Records, ConstructorsAndInit)
{
    orvik_reading valid = orvik_value(-3.5);
    EXPECT_EQ(valid.state, ORVIK_STATE_VALID);
    EXPECT_EQ(valid.value, -3.5);
    orvik_reading odd = orvik_unavailable(ORVIK_STATE_VALID);
    EXPECT_EQ(odd.state, ORVIK_STATE_VALID);
    EXPECT_EQ(odd.value, 0.0);

    orvik_sample sample;
    memset(&sample, 0xA5, sizeof sample);
    orvik_monitor_init(&sample);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&sample);
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof sample; ++i)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    orvik_monitor_init(nullptr);
}
