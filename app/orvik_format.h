// How the window writes a measurement: one formatter per quantity, with a
// fixed number of decimals per unit, sizes in binary units that switch at
// 1,024, and one word per state. Every page, graph and summary writes its
// numbers through here, so that one value reads the same everywhere. GLib
// only (for the translations); numbers follow the locale's decimal mark.
#pragma once

#include "orvik_monitor.h"

#include <cstddef>
#include <cstdint>

// The quantities the window shows, each with its unit.
enum class orvik_quantity : uint8_t {
    temperature,  // °C, no decimals
    fan_speed,    // RPM, no decimals
    voltage,      // V, two decimals
    power,        // W, one decimal
    frequency,    // MHz, no decimals
    percent,      // %, one decimal
};

// Room for any text written below.
inline constexpr size_t ORVIK_FORMAT_SIZE = 64;

const char *orvik_quantity_unit(orvik_quantity quantity);
int orvik_quantity_decimals(orvik_quantity quantity);

// The one word for a state that has no value: "Permission denied", "Not
// supported", "Read error", and "Not available" for unavailable and any
// unknown code. Translated.
const char *orvik_state_text(orvik_state state);

// A number with its unit, e.g. "55 °C", "21.5 W", "0.88 V". A value that is
// not finite has no number to show: the word of a read error.
void orvik_format_value(orvik_quantity quantity, double value, char *text, size_t size);
// A reading: its value when valid, otherwise the word of its state.
void orvik_format_reading(orvik_quantity quantity, const orvik_reading &reading, char *text, size_t size);
// A GT's actual clock: the kernel reads 0 MHz while the GT sleeps in C6
// (xe_guc_pc_get_act_freq, "When in RC6, actual frequency reported will be
// 0"; i915's RC6 alike), which the window says as "asleep (C6)".
void orvik_format_actual_clock(const orvik_reading &reading, char *text, size_t size);
const char *orvik_asleep_text(void);

// A byte count in the largest binary unit that keeps the number below
// 1,024: "512 B", "180.0 MiB", "6.0 GiB" (one decimal above bytes).
void orvik_format_bytes(uint64_t bytes, char *text, size_t size);
void orvik_format_size_reading(const orvik_size_reading &reading, char *text, size_t size);

// The throttle reading: "Active" for a valid value other than 0 (also one
// that is not a number), "Inactive" for 0, the state word otherwise.
void orvik_format_throttle(const orvik_reading &reading, char *text, size_t size);

// A power limit of one kind (watts; amperes for the critical current):
// "Disabled" for a limit the kernel has switched off, which has no value,
// otherwise as orvik_format_reading writes it.
// A limit by kind in words: its value (a disabled one "Disabled"), the
// window it averages over where published ("150.0 W over 28 s") and, for
// the burst limit, the firmware's highest ("190.0 W over 2 ms (at most
// 225.0 W)").
void orvik_format_limit(const orvik_power_channel &channel, orvik_power_limit_kind kind, char *text, size_t size);
// A time window: "2 ms" below a second, else "28 s" (in the user's locale).
void orvik_format_duration(double seconds, char *text, size_t size);

// The card's PCIe link by generation and lanes: "PCIe 4.0 ×8 (maximum
// PCIe 4.0 ×16)", the maximum left out where unknown, the state word of the
// current speed or width where either is not known.
void orvik_format_pci_link(const orvik_pci_link &link, char *text, size_t size);

// Minimum, maximum and mean of a range of points, each rounded as the
// current value is: "Min 52 °C · Max 56 °C · Mean 54 °C".
void orvik_format_statistics(orvik_quantity quantity, double minimum, double maximum, double mean, char *text,
                             size_t size);
