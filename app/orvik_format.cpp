// One formatter per quantity.
#include "orvik_format.h"

#include "orvik_config.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct unit_rule {
    const char *symbol;
    int decimals;
};

unit_rule rule(orvik_quantity quantity)
{
    switch (quantity) {
    case orvik_quantity::temperature:
        return {"°C", 0};
    case orvik_quantity::fan_speed:
        // TRANSLATORS: the unit of a fan's speed (German: U/min).
        return {C_("unit", "RPM"), 0};
    case orvik_quantity::voltage:
        return {"V", 2};
    case orvik_quantity::power:
        return {"W", 1};
    case orvik_quantity::frequency:
        return {"MHz", 0};
    case orvik_quantity::percent:
        return {"%", 1};
    }
    return {"", 0};
}

// The number as it will be shown, so that "-0" never appears for a value
// that rounds to zero from below.
double shown(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    return rounded == 0.0 ? 0.0 : rounded;
}

}  // namespace

const char *orvik_quantity_unit(orvik_quantity quantity)
{
    return rule(quantity).symbol;
}

int orvik_quantity_decimals(orvik_quantity quantity)
{
    return rule(quantity).decimals;
}

const char *orvik_state_text(orvik_state state)
{
    switch (state) {
    case ORVIK_STATE_PERMISSION_DENIED:
        return _("Permission denied");
    case ORVIK_STATE_UNSUPPORTED:
        return _("Not supported");
    case ORVIK_STATE_ERROR:
        return _("Read error");
    default:
        return _("Not available");
    }
}

void orvik_format_value(orvik_quantity quantity, double value, char *text, size_t size)
{
    if (!std::isfinite(value)) {
        g_strlcpy(text, orvik_state_text(ORVIK_STATE_ERROR), size);
        return;
    }
    const unit_rule unit = rule(quantity);
    snprintf(text, size, "%.*f %s", unit.decimals, shown(value, unit.decimals), unit.symbol);
}

void orvik_format_reading(orvik_quantity quantity, const orvik_reading &reading, char *text, size_t size)
{
    if (reading.state != ORVIK_STATE_VALID)
        g_strlcpy(text, orvik_state_text(reading.state), size);
    else
        orvik_format_value(quantity, reading.value, text, size);
}

void orvik_format_duration(double seconds, char *text, size_t size)
{
    if (seconds < 1)
        snprintf(text, size, "%g ms", seconds * 1000.0);
    else
        snprintf(text, size, "%g s", seconds);
}

const char *orvik_asleep_text(void)
{
    // TRANSLATORS: a GT that sleeps in its power-saving state, for its clock.
    return _("asleep (C6)");
}

void orvik_format_actual_clock(const orvik_reading &reading, char *text, size_t size)
{
    if (reading.state == ORVIK_STATE_VALID && reading.value == 0)
        g_strlcpy(text, orvik_asleep_text(), size);
    else
        orvik_format_reading(orvik_quantity::frequency, reading, text, size);
}

void orvik_format_limit(const orvik_power_channel &channel, orvik_power_limit_kind kind, char *text, size_t size)
{
    if (kind < 0 || kind >= ORVIK_LIMIT_KINDS) {
        g_strlcpy(text, orvik_state_text(ORVIK_STATE_UNAVAILABLE), size);
        return;
    }
    const orvik_reading &limit = channel.limits[kind];
    if (limit.state != ORVIK_STATE_VALID && (channel.disabled & (1u << kind))) {
        // TRANSLATORS: a power limit the kernel has switched off.
        g_strlcpy(text, C_("limit", "Disabled"), size);
        return;
    }
    if (kind == ORVIK_LIMIT_CRITICAL_CURRENT && limit.state == ORVIK_STATE_VALID)
        snprintf(text, size, "%.0f A", limit.value);
    else
        orvik_format_reading(orvik_quantity::power, limit, text, size);
    if (limit.state != ORVIK_STATE_VALID)
        return;
    // The window the limit averages over, and the highest burst limit the
    // firmware allows, where the kernel publishes them.
    const orvik_reading &window = kind == ORVIK_LIMIT_SUSTAINED ? channel.sustained_window
                                  : kind == ORVIK_LIMIT_BURST   ? channel.burst_window
                                                                : orvik_reading{0, ORVIK_STATE_UNSUPPORTED};
    if (window.state == ORVIK_STATE_VALID) {
        char duration[ORVIK_FORMAT_SIZE];
        orvik_format_duration(window.value, duration, sizeof duration);
        const size_t used = strlen(text);
        // TRANSLATORS: a power limit and the time window it averages the power over ("150.0 W over 28 s").
        snprintf(text + used, size - used, _(" over %s"), duration);
    }
    if (kind == ORVIK_LIMIT_BURST && channel.burst_max.state == ORVIK_STATE_VALID) {
        char most[ORVIK_FORMAT_SIZE];
        orvik_format_value(orvik_quantity::power, channel.burst_max.value, most, sizeof most);
        const size_t used = strlen(text);
        // TRANSLATORS: the highest burst limit the card's firmware allows.
        snprintf(text + used, size - used, _(" (at most %s)"), most);
    }
}

namespace {

// "PCIe 4.0 ×8" from transfers per second and lanes; the generations'
// rates, else the rate itself ("PCIe 20 GT/s ×4").
void link_words(double transfers, double lanes, char *text, size_t size)
{
    static constexpr struct {
        double gigatransfers;
        const char *generation;
    } GENERATIONS[] = {{2.5, "1.0"}, {5, "2.0"}, {8, "3.0"}, {16, "4.0"}, {32, "5.0"}, {64, "6.0"}, {128, "7.0"}};
    const double gt = transfers / 1e9;
    for (const auto &g : GENERATIONS)
        if (std::fabs(gt - g.gigatransfers) < 0.01) {
            snprintf(text, size, "PCIe %s \u00d7%.0f", g.generation, lanes);
            return;
        }
    snprintf(text, size, "PCIe %g GT/s \u00d7%.0f", gt, lanes);
}

}  // namespace

void orvik_format_pci_link(const orvik_pci_link &link, char *text, size_t size)
{
    if (link.current_speed.state != ORVIK_STATE_VALID || link.current_width.state != ORVIK_STATE_VALID) {
        g_strlcpy(text, orvik_state_text(link.current_speed.state != ORVIK_STATE_VALID ? link.current_speed.state
                                                                                        : link.current_width.state),
                  size);
        return;
    }
    link_words(link.current_speed.value, link.current_width.value, text, size);
    if (link.max_speed.state != ORVIK_STATE_VALID || link.max_width.state != ORVIK_STATE_VALID)
        return;
    char maximum[64];
    link_words(link.max_speed.value, link.max_width.value, maximum, sizeof maximum);
    const size_t used = strlen(text);
    // TRANSLATORS: the highest link the card and slot can reach.
    snprintf(text + used, size - used, _(" (maximum %s)"), maximum);
}

void orvik_format_bytes(uint64_t bytes, char *text, size_t size)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        snprintf(text, size, "%llu B", static_cast<unsigned long long>(bytes));
        return;
    }
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The next unit as soon as the number shown would reach 1,024, so that
    // 1,023.96 MiB reads "1.0 GiB", not "1024.0 MiB".
    while (shown(value, 1) >= 1024.0 && unit + 1 < G_N_ELEMENTS(units)) {
        value /= 1024.0;
        ++unit;
    }
    snprintf(text, size, "%.1f %s", shown(value, 1), units[unit]);
}

void orvik_format_size_reading(const orvik_size_reading &reading, char *text, size_t size)
{
    if (reading.state != ORVIK_STATE_VALID)
        g_strlcpy(text, orvik_state_text(reading.state), size);
    else
        orvik_format_bytes(reading.value, text, size);
}

void orvik_format_throttle(const orvik_reading &reading, char *text, size_t size)
{
    if (reading.state != ORVIK_STATE_VALID)
        g_strlcpy(text, orvik_state_text(reading.state), size);
    else
        // A value that is not a number compares unequal to 0: active.
        g_strlcpy(text, reading.value != 0.0 ? _("Active") : _("Inactive"), size);
}

void orvik_format_statistics(orvik_quantity quantity, double minimum, double maximum, double mean, char *text,
                             size_t size)
{
    char low[ORVIK_FORMAT_SIZE], high[ORVIK_FORMAT_SIZE], average[ORVIK_FORMAT_SIZE];
    orvik_format_value(quantity, minimum, low, sizeof low);
    orvik_format_value(quantity, maximum, high, sizeof high);
    orvik_format_value(quantity, mean, average, sizeof average);
    // TRANSLATORS: minimum, maximum and mean over the graph's time range,
    // each a number with its unit.
    snprintf(text, size, _("Min %s · Max %s · Mean %s"), low, high, average);
}
