// The request rules as tables: which code wins when a request has several
// faults is part of the behaviour.
#include "orvik_control.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ControlLimits, FrequencyRequests)
{
    const orvik_frequency_limits range = {true, 300, 2450};
    const struct {
        uint32_t min, max;
        orvik_control_result expected;
    } cases[] = {
        {300, 2450, ORVIK_CONTROL_OK},
        {600, 600, ORVIK_CONTROL_OK},
        {300, 300, ORVIK_CONTROL_OK},
        {2450, 2450, ORVIK_CONTROL_OK},
        {250, 900, ORVIK_CONTROL_OUT_OF_RANGE},
        {600, 2500, ORVIK_CONTROL_OUT_OF_RANGE},
        {299, 299, ORVIK_CONTROL_OUT_OF_RANGE},
        {0, 0, ORVIK_CONTROL_OUT_OF_RANGE},
        {900, 600, ORVIK_CONTROL_INVALID_ORDER},
        // a value outside the range wins over the order
        {2500, 2450, ORVIK_CONTROL_OUT_OF_RANGE},
        {900, 250, ORVIK_CONTROL_OUT_OF_RANGE},
        {UINT32_MAX, 0, ORVIK_CONTROL_OUT_OF_RANGE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_control_validate_frequency(&range, c.min, c.max), c.expected) << c.min << " " << c.max;
}

TEST(ControlLimits, FrequencyRanges)
{
    const struct {
        orvik_frequency_limits range;
        bool absent;
        orvik_control_result expected;
    } cases[] = {
        {{true, 0, 2450}, false, ORVIK_CONTROL_INVALID_LIMITS},
        {{true, 0, 0}, false, ORVIK_CONTROL_INVALID_LIMITS},
        {{true, 2450, 300}, false, ORVIK_CONTROL_INVALID_LIMITS},
        {{false, 300, 2450}, false, ORVIK_CONTROL_UNSUPPORTED},
        {{false, 0, 0}, false, ORVIK_CONTROL_UNSUPPORTED},
        {{}, true, ORVIK_CONTROL_UNSUPPORTED},
        {{true, 600, 600}, false, ORVIK_CONTROL_OK},
    };
    for (const auto &c : cases) {
        const orvik_frequency_limits *range = c.absent ? nullptr : &c.range;
        // every request gets the range's verdict, even a nonsensical one
        if (c.expected != ORVIK_CONTROL_OK) {
            EXPECT_EQ(orvik_control_validate_frequency(range, 600, 600), c.expected);
            EXPECT_EQ(orvik_control_validate_frequency(range, 9000, 1), c.expected);
            EXPECT_EQ(orvik_control_validate_frequency(range, 0, 0), c.expected);
        } else {
            EXPECT_EQ(orvik_control_validate_frequency(range, 600, 600), ORVIK_CONTROL_OK);
        }
    }
}

TEST(ControlLimits, PowerValues)
{
    const struct {
        orvik_power_limits range;
        bool absent;
        uint64_t value;
        orvik_control_result expected;
    } cases[] = {
        {{true, 10, 100}, false, 10, ORVIK_CONTROL_OK},
        {{true, 10, 100}, false, 100, ORVIK_CONTROL_OK},
        {{true, 10, 100}, false, 9, ORVIK_CONTROL_OUT_OF_RANGE},
        {{true, 10, 100}, false, 101, ORVIK_CONTROL_OUT_OF_RANGE},
        {{true, 10, 100}, false, 0, ORVIK_CONTROL_OUT_OF_RANGE},
        {{true, 1, UINT64_MAX}, false, 0, ORVIK_CONTROL_OUT_OF_RANGE},
        {{true, 1, UINT64_MAX}, false, UINT64_MAX, ORVIK_CONTROL_OK},
        {{true, 0, 100}, false, 50, ORVIK_CONTROL_INVALID_LIMITS},
        {{true, 100, 10}, false, 50, ORVIK_CONTROL_INVALID_LIMITS},
        {{false, 10, 100}, false, 50, ORVIK_CONTROL_UNSUPPORTED},
        {{}, true, 50, ORVIK_CONTROL_UNSUPPORTED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_control_validate_power(c.absent ? nullptr : &c.range, c.value), c.expected) << c.value;
}

TEST(ControlLimits, ProfileNames)
{
    const orvik_profile_support base_only = {true, false};
    const orvik_profile_support both = {true, true};
    const orvik_profile_support saving_only = {false, true};
    const orvik_profile_support none = {false, false};
    const struct {
        const orvik_profile_support *profiles;
        const char *name;
        orvik_control_result expected;
    } cases[] = {
        {&base_only, "base", ORVIK_CONTROL_OK},
        {&base_only, "power_saving", ORVIK_CONTROL_UNSUPPORTED},
        {&base_only, "Base", ORVIK_CONTROL_INVALID_PROFILE},
        {&base_only, nullptr, ORVIK_CONTROL_INVALID_PROFILE},
        {&base_only, "", ORVIK_CONTROL_INVALID_PROFILE},
        {&base_only, "base ", ORVIK_CONTROL_INVALID_PROFILE},
        {&both, "base", ORVIK_CONTROL_OK},
        {&both, "power_saving", ORVIK_CONTROL_OK},
        {&both, "power-saving", ORVIK_CONTROL_INVALID_PROFILE},
        {&saving_only, "base", ORVIK_CONTROL_UNSUPPORTED},
        {&saving_only, "power_saving", ORVIK_CONTROL_OK},
        {&none, "base", ORVIK_CONTROL_UNSUPPORTED},
        {&none, "Base", ORVIK_CONTROL_UNSUPPORTED},
        {&none, nullptr, ORVIK_CONTROL_UNSUPPORTED},
        {nullptr, "base", ORVIK_CONTROL_UNSUPPORTED},
        {nullptr, nullptr, ORVIK_CONTROL_UNSUPPORTED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_control_validate_profile(c.profiles, c.name), c.expected) << (c.name ? c.name : "(absent)");
}

TEST(ControlLimits, ResultTexts)
{
    const struct {
        orvik_control_result result;
        const char *text;
    } cases[] = {
        {0, "OK"},
        {1, "UNSUPPORTED"},
        {2, "INVALID_LIMITS"},
        {3, "OUT_OF_RANGE"},
        {4, "INVALID_ORDER"},
        {5, "INVALID_PROFILE"},
        {6, "UNKNOWN"},
        {-1, "UNKNOWN"},
        {INT32_MAX, "UNKNOWN"},
        {INT32_MIN, "UNKNOWN"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(orvik_control_result_text(c.result), c.text) << c.result;
}

}  // namespace
