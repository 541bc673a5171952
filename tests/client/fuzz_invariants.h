// What every sample leaving the helper parser must satisfy, checked
// independently of the parser's own code. Violations abort the fuzzer.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvik_helper_protocol.h"
#include "orvik_monitor.h"

namespace fuzz {

// Unlike assert, this stays active when NDEBUG is defined, and libFuzzer reports the abort as a
// crash together with the input that caused it.
inline void require(bool condition)
{
    if (!condition)
        abort();
}

inline bool is_valid(orvik_state state)
{
    return state == ORVIK_STATE_VALID;
}

// A percentage: finite and within 0 to 100, whatever its state. A reading that is not valid must
// also carry exactly 0, so no leftover number can travel under a failed state.
inline void check_reading(const orvik_reading &reading)
{
    require(reading.state >= 0 && reading.state <= ORVIK_STATE_ERROR);
    require(std::isfinite(reading.value) && reading.value >= 0.0 && reading.value <= 100.0);
    if (!is_valid(reading.state))
        require(reading.value == 0.0);
}

// A power line's reading: watts up to the protocol's bound.
inline void check_power(const orvik_reading &reading)
{
    require(reading.state >= 0 && reading.state <= ORVIK_STATE_ERROR);
    require(std::isfinite(reading.value) && reading.value >= 0.0 && reading.value <= ORVIK_HELPER_POWER_MAX);
    if (!is_valid(reading.state))
        require(reading.value == 0.0);
}

// Amounts are unsigned and have no upper bound here; check_sample holds them against the total.
inline void check_amount(const orvik_size_reading &amount)
{
    require(amount.state >= 0 && amount.state <= ORVIK_STATE_ERROR);
    if (!is_valid(amount.state))
        require(amount.value == 0);
}

// Stricter than check_reading: another non-valid state, such as an error, fails too.
inline void check_unset(const orvik_reading &reading)
{
    require(reading.state == ORVIK_STATE_UNAVAILABLE && reading.value == 0.0);
}

// The listed readings, the timestamp and the GT count must still be unset when a sample leaves the
// parser; the rest is checked for range and for agreement between fields.
inline void check_sample(const orvik_sample &s)
{
    for (const orvik_reading *r : {&s.gpu_temperature, &s.vram_temperature, &s.fan1, &s.fan2, &s.gpu_voltage,
                                   &s.power, &s.power_limit, &s.actual_frequency, &s.requested_frequency,
                                   &s.min_frequency, &s.max_frequency, &s.boost_frequency, &s.throttle,
                                   &s.energy, &s.package_temperature, &s.rapl_gpu_energy, &s.rapl_package_energy})
        check_unset(*r);
    require(s.timestamp_ns == 0);
    require(s.gt_count == 0);
    check_power(s.rapl_gpu_power);
    check_power(s.rapl_package_power);

    check_amount(s.vram_total);
    check_amount(s.vram_used);
    check_amount(s.vram_free);
    check_amount(s.vram_visible);
    check_reading(s.vram_percent);
    // The amounts can be compared only when the total is valid, and a total of zero is refused
    // before it becomes the divisor of the share below.
    if (is_valid(s.vram_total.state)) {
        uint64_t total = s.vram_total.value;
        require(total != 0);
        if (is_valid(s.vram_used.state))
            require(s.vram_used.value <= total);
        if (is_valid(s.vram_free.state))
            require(s.vram_free.value <= total);
        if (is_valid(s.vram_visible.state))
            require(s.vram_visible.value <= total);
        // Both parts are already known to be at most the total, so a sum that wrapped around could
        // not equal it by accident.
        if (is_valid(s.vram_used.state) && is_valid(s.vram_free.state))
            require(s.vram_used.value + s.vram_free.value == total);
        if (is_valid(s.vram_percent.state)) {
            require(is_valid(s.vram_used.state));
            // Recomputed from the amounts: 2000 used of 8000 gives 25.0, and the sent percentage
            // may differ by at most 0.00001 points.
            double share = static_cast<double>(s.vram_used.value) * 100.0 / static_cast<double>(total);
            require(std::fabs(share - s.vram_percent.value) <= 0.00001);
        }
    } else {
        // Used, free and visible may be valid without a total, but a percentage may not.
        require(!is_valid(s.vram_percent.state));
    }

    // Checked before the loop, which would otherwise index past the engines array.
    require(s.engine_count <= ORVIK_MAX_ENGINES);
    for (size_t i = 0; i < s.engine_count; ++i) {
        const orvik_engine &engine = s.engines[i];
        size_t length = strnlen(engine.name, sizeof engine.name);
        require(length >= 1 && length <= 63);
        require(strspn(engine.name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == length);
        check_reading(engine.busy);
        // Comparing with the earlier engines only still covers each pair once, so a repeated name
        // is found.
        for (size_t j = 0; j < i; ++j)
            require(strcmp(s.engines[j].name, engine.name) != 0);
    }

    // SR-IOV functions: numbered by position, only known classes, and a
    // share only where the class was sent.
    require(s.function_count <= ORVIK_MAX_FUNCTIONS);
    for (size_t f = 0; f < s.function_count; ++f) {
        const orvik_function_busy &function = s.functions[f];
        require(function.function == f);
        // A bit mask that may be neither empty nor have bits beyond the known classes.
        require(function.classes != 0 && function.classes < (1u << ORVIK_FUNCTION_CLASSES));
        // With classes 5 (bits 0 and 2), busy[0] and busy[2] are checked as percentages and
        // busy[1] must be unset.
        for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
            if (function.classes & (1u << c))
                check_reading(function.busy[c]);
            else
                require(function.busy[c].state == ORVIK_STATE_UNAVAILABLE && function.busy[c].value == 0.0);
        }
    }
}

}  // namespace fuzz
