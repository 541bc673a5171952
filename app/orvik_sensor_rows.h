// The sensors of a card beyond the monitoring page's fixed rows, in one
// card of their own: the memory controller's and the PCIe temperature, the
// hottest VRAM channel (every channel in its tooltip), the GPU's critical
// temperature and temperature limit, the fans beyond the second with their
// share of the maximum, every fan's control (mode, duty and the curve),
// the power of the domain the page's power row does not show, the power
// limits by domain and kind in words with their windows (but the one the
// page's "Power limit" row shows) and the rated powers. A row shows only
// while the GPU publishes its reading; the card only while it has a row.
#pragma once

#include "orvik_monitor.h"

#include <gtk/gtk.h>

enum : uint32_t {
    ORVIK_SENSOR_MEMORY_CONTROLLER,
    ORVIK_SENSOR_PCIE,
    ORVIK_SENSOR_VRAM_HOTTEST,
    ORVIK_SENSOR_CRITICAL,
    ORVIK_SENSOR_FAN3,
    ORVIK_SENSOR_FAN4,
    ORVIK_SENSOR_FAN_MAX,
    ORVIK_SENSOR_CARD_POWER,
    ORVIK_SENSOR_PACKAGE_POWER,
    // Limits: domain * ORVIK_LIMIT_KINDS + kind.
    ORVIK_SENSOR_LIMITS,
    // The rated power: domain.
    ORVIK_SENSOR_RATED = ORVIK_SENSOR_LIMITS + static_cast<uint32_t>(ORVIK_POWER_DOMAINS) * static_cast<uint32_t>(ORVIK_LIMIT_KINDS),
    ORVIK_SENSOR_TEMPERATURE_LIMIT = ORVIK_SENSOR_RATED + static_cast<uint32_t>(ORVIK_POWER_DOMAINS),
    // A fan's control: ORVIK_SENSOR_FAN_CONTROL + N - 1 for fanN (its mode
    // and duty, the curve in the tooltip), then the temperature at which its
    // curve starts it.
    ORVIK_SENSOR_FAN_CONTROL,
    ORVIK_SENSOR_FAN_START = ORVIK_SENSOR_FAN_CONTROL + 4,
    ORVIK_SENSOR_ROWS = ORVIK_SENSOR_FAN_START + 4,
};

// The fans whose curves the card draws as tables.
inline constexpr size_t ORVIK_SENSOR_CURVES = 4;

struct orvik_sensor_rows {
    GtkWidget *card;
    GtkWidget *values[ORVIK_SENSOR_ROWS];
    GtkWidget *rows[ORVIK_SENSOR_ROWS];
    // Per fan (fanN at N - 1) a small table of its curve: a title, then a
    // row of temperatures and a row of duties, one column per point. Fans
    // whose curves are all the same share the first table ("every fan").
    GtkWidget *curve_boxes[ORVIK_SENSOR_CURVES];
    GtkWidget *curve_titles[ORVIK_SENSOR_CURVES];
    GtkWidget *curve_cells[ORVIK_SENSOR_CURVES][2][ORVIK_MAX_FAN_POINTS];
};

// A new floating card ("Sensors"), hidden until a sample has a row for it.
GtkWidget *orvik_sensor_rows_new(void);
orvik_sensor_rows *orvik_sensor_rows_of(GtkWidget *card);
void orvik_sensor_rows_show(GtkWidget *card, const orvik_sample *sample);

// The caption of a power limit by domain and kind: index is
// domain * ORVIK_LIMIT_KINDS + kind ("Card sustained limit", ...).
const char *orvik_sensor_limit_caption(size_t index);
// The caption of a domain's rated power ("Card rated power").
const char *orvik_sensor_rated_caption(orvik_power_domain domain);
// The sample's one power limit in words for a tooltip: its kind, domain
// and window ("Sustained limit (PL1) of the package, averaged over 28 s");
// empty without one.
void orvik_sensor_power_limit_words(const orvik_sample &sample, char *text, size_t size);
// Whether a limit row by domain and kind is the sample's one power limit,
// which the page shows in its own row.
bool orvik_sensor_limit_is_page_limit(const orvik_sample &sample, size_t index);
// A fan's mode and duty ("Firmware curve, 25.1 %") and its curve, one point
// a line ("45 °C: 25.1 %"), for a tooltip.
void orvik_sensor_fan_control_text(const orvik_fan &fan, char *text, size_t size);
void orvik_sensor_fan_curve_text(const orvik_fan &fan, char *text, size_t size);
