// The sensors of a card beyond the monitoring page's fixed rows, in one
// card of their own: the memory controller's and the PCIe temperature, the
// hottest VRAM channel (every channel in its tooltip), the GPU's critical
// temperature, the fans beyond the second with their share of the
// maximum, card and package power, and the power limits by domain and
// kind in words. A row shows only while the GPU publishes its reading; the
// card only while it has a row.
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
    ORVIK_SENSOR_ROWS = ORVIK_SENSOR_LIMITS + static_cast<uint32_t>(ORVIK_POWER_DOMAINS) * static_cast<uint32_t>(ORVIK_LIMIT_KINDS),
};

struct orvik_sensor_rows {
    GtkWidget *card;
    GtkWidget *values[ORVIK_SENSOR_ROWS];
    GtkWidget *rows[ORVIK_SENSOR_ROWS];
};

// A new floating card ("Sensors"), hidden until a sample has a row for it.
GtkWidget *orvik_sensor_rows_new(void);
orvik_sensor_rows *orvik_sensor_rows_of(GtkWidget *card);
void orvik_sensor_rows_show(GtkWidget *card, const orvik_sample *sample);

// The caption of a power limit by domain and kind: index is
// domain * ORVIK_LIMIT_KINDS + kind ("Card sustained limit", ...).
const char *orvik_sensor_limit_caption(size_t index);
