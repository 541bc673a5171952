// The arithmetic of the live graphs.
#include "orvik_graph_math.h"

#include "orvik_helper_protocol.h"

#include "orvik_config.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

const orvik_graph_kind orvik_graph_kinds[ORVIK_GRAPH_FIXED] = {
    {N_("GPU temperature (°C)"), &orvik_sample::gpu_temperature, "°C", 0, 80, 10, 0.90, 0.42, 0.10},
    {N_("VRAM temperature (°C)"), &orvik_sample::vram_temperature, "°C", 0, 80, 10, 0.86, 0.16, 0.16},
    {N_("Power consumption (W)"), &orvik_sample::power, "W", 0, 40, 5, 0.72, 0.49, 0.02},
    {N_("GPU clock (MHz)"), &orvik_sample::actual_frequency, "MHz", 0, 2000, 250, 0.14, 0.39, 0.92},
    {N_("VRAM utilization (%)"), &orvik_sample::vram_percent, "%", 100, 100, 25, 0.09, 0.64, 0.29},
    {N_("Fan 1 (RPM)"), &orvik_sample::fan1, "RPM", 0, 2000, 250, 0.03, 0.57, 0.70},
    {N_("Fan 2 (RPM)"), &orvik_sample::fan2, "RPM", 0, 2000, 250, 0.05, 0.48, 0.65},
};

namespace {

constexpr int64_t CURRENT_MAX_AGE_US = 1500000;
// The dash in the size of a value: the line keeps its height when the
// first value arrives.
constexpr const char *NO_VALUE = "<span size=\"x-large\" weight=\"bold\">—</span>";

int colour_byte(double component)
{
    return static_cast<int>(component * 255 + 0.5);
}

// A number of at most 32 bits at the start of text: the digits used, 0 when
// there is none or it does not fit.
size_t read_number(const char *text, unsigned *number)
{
    uint64_t value = 0;
    const size_t used = orvik_read_decimal(text, UINT32_MAX, &value);
    if (used > 0)
        *number = static_cast<unsigned>(value);
    return used;
}

}  // namespace

void orvik_graph_series_setup(orvik_graph_series *series, const orvik_graph_kind *kind)
{
    series->head = 0;
    series->count = 0;
    series->name[0] = '\0';
    series->unit = kind->unit;
    series->fixed_max = kind->fixed_max;
    series->min_top = kind->min_top;
    series->step = kind->step;
    series->red = kind->red;
    series->green = kind->green;
    series->blue = kind->blue;
}

void orvik_graph_series_setup_engine(orvik_graph_series *series, const char *name)
{
    series->head = 0;
    series->count = 0;
    g_strlcpy(series->name, name, sizeof series->name);
    series->unit = "%";
    series->fixed_max = 100;
    series->min_top = 0;
    series->step = 0;
    series->red = 0.58;
    series->green = 0.20;
    series->blue = 0.82;
}

void orvik_graph_push(orvik_graph_series *series, orvik_reading reading, int64_t time_us)
{
    orvik_graph_point &p = series->points[series->head];
    p.value = reading.value;
    p.time_us = time_us;
    p.valid = reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value) &&
              (series->fixed_max <= 0 || (reading.value >= 0 && reading.value <= series->fixed_max));
    series->head = (series->head + 1) % ORVIK_GRAPH_POINTS;
    if (series->count < ORVIK_GRAPH_POINTS)
        ++series->count;
}

uint32_t orvik_graph_oldest(const orvik_graph_series *series)
{
    return (series->head + ORVIK_GRAPH_POINTS - series->count) % ORVIK_GRAPH_POINTS;
}

const orvik_graph_point &orvik_graph_point_at(const orvik_graph_series *series, uint32_t j)
{
    return series->points[(orvik_graph_oldest(series) + j) % ORVIK_GRAPH_POINTS];
}

orvik_graph_axis orvik_graph_axis_of(const orvik_graph_series *series, int64_t start)
{
    double minimum = 0;
    double maximum = 0;
    bool found = false;
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = orvik_graph_point_at(series, j);
        if (!p.valid || p.time_us < start)
            continue;
        minimum = found ? std::min(minimum, p.value) : p.value;
        maximum = found ? std::max(maximum, p.value) : p.value;
        found = true;
    }

    orvik_graph_axis axis = {std::min(minimum, 0.0), 0, found ? 1 : 0};
    if (series->fixed_max > 0) {
        axis.top = series->fixed_max;
        return axis;
    }
    const double wanted = std::max(series->min_top, 1.15 * maximum);
    double step = series->step < 1 ? 1 : series->step;
    while (wanted / step > 12)
        step *= 2;
    axis.top = 4 * step * std::ceil(wanted / (4 * step));
    if (axis.bottom >= axis.top)
        axis.top = axis.bottom + 1;
    return axis;
}

void orvik_graph_axis_label(const orvik_graph_axis *axis, int line, char *text, size_t size)
{
    snprintf(text, size, "%.0f", axis->top - line * (axis->top - axis->bottom) * 0.25);
}

namespace {

// An engine event name split into its parts; engine_class is -1 for a name
// of no known form.
struct engine_id {
    int engine_class;
    unsigned instance;
    unsigned gt;
    bool has_gt;
};

engine_id parse_engine(const char *name)
{
    static const char *const prefixes[] = {"rcs", "bcs", "vcs", "vecs", "ccs"};
    engine_id id = {-1, 0, 0, false};
    const char *rest = name;
    if (strncmp(name, "gt", 2) == 0) {
        const size_t used = read_number(name + 2, &id.gt);
        if (used > 0 && name[2 + used] == '-') {
            id.has_gt = true;
            rest = name + 2 + used + 1;
        }
    }
    for (unsigned c = 0; c < ORVIK_GRAPH_ENGINE_CLASSES; ++c) {
        const size_t length = strlen(prefixes[c]);
        if (strncmp(rest, prefixes[c], length) != 0)
            continue;
        unsigned instance = 0;
        const size_t used = read_number(rest + length, &instance);
        if (used == 0 || strcmp(rest + length + used, "-busy") != 0)
            continue;
        id.engine_class = static_cast<int>(c);
        id.instance = instance;
        return id;
    }
    id.has_gt = false;
    return id;
}

}  // namespace

const char *orvik_engine_class_title(unsigned engine_class)
{
    static const char *const titles[ORVIK_GRAPH_ENGINE_CLASSES] = {
        N_("Render/3D"),
        // The engine that copies memory.
        NC_("engine", "Copy"),
        N_("Video"),
        N_("Video Enhance"),
        N_("Compute"),
    };
    if (engine_class >= ORVIK_GRAPH_ENGINE_CLASSES)
        return nullptr;
    return engine_class == 1 ? g_dpgettext2(nullptr, "engine", titles[1]) : _(titles[engine_class]);
}

void orvik_graph_engine_label(const char *const *names, size_t count, size_t index, char *label, size_t size)
{
    if (index >= count) {
        snprintf(label, size, "%s", "");
        return;
    }
    const engine_id id = parse_engine(names[index]);
    if (id.engine_class < 0) {
        snprintf(label, size, "%s", names[index]);
        return;
    }
    bool several_gts = false;
    bool several_in_class = false;
    for (size_t i = 0; i < count; ++i) {
        if (i == index)
            continue;
        const engine_id other = parse_engine(names[i]);
        if (other.engine_class < 0)
            continue;
        several_gts = several_gts || other.has_gt != id.has_gt || other.gt != id.gt;
        several_in_class = several_in_class || (other.engine_class == id.engine_class && other.has_gt == id.has_gt &&
                                                other.gt == id.gt && other.instance != id.instance);
    }
    const char *title = orvik_engine_class_title(static_cast<unsigned>(id.engine_class));
    // Engines count from 1 as people count them; a GT keeps the kernel's
    // number, as the kernel and its tools name GTs.
    char engine[96];
    if (several_in_class)
        snprintf(engine, sizeof engine, "%s %llu", title, static_cast<unsigned long long>(id.instance) + 1);
    else
        snprintf(engine, sizeof engine, "%s", title);
    if (several_gts && id.has_gt)
        snprintf(label, size, "%s (GT %u)", engine, id.gt);
    else
        snprintf(label, size, "%s", engine);
}

void orvik_graph_current_text(const orvik_graph_series *series, int64_t now, char *text, size_t size)
{
    if (!series || series->count == 0) {
        snprintf(text, size, "%s", NO_VALUE);
        return;
    }
    const orvik_graph_point &newest = series->points[(series->head + ORVIK_GRAPH_POINTS - 1) % ORVIK_GRAPH_POINTS];
    if (!newest.valid || now - newest.time_us > CURRENT_MAX_AGE_US) {
        snprintf(text, size, "%s", NO_VALUE);
        return;
    }
    const char *unit = series->unit ? series->unit : "";
    int decimals = strcmp(unit, "RPM") == 0 || strcmp(unit, "MHz") == 0 || strcmp(unit, "°C") == 0 ? 0 : 1;
    // Room for any finite double written without decimals.
    char value[384];
    snprintf(value, sizeof value, "%.*f %s", decimals, newest.value, unit);
    g_autofree char *escaped = g_markup_escape_text(value, -1);
    snprintf(text, size, "<span size=\"x-large\" weight=\"bold\" foreground=\"#%02x%02x%02x\">%s</span>",
             colour_byte(series->red), colour_byte(series->green), colour_byte(series->blue), escaped);
}

void orvik_graph_summary_text(const orvik_graph_series *series, uint32_t seconds, int64_t now, char *text,
                              size_t size)
{
    const int64_t start = now - static_cast<int64_t>(seconds) * G_USEC_PER_SEC;
    uint32_t n = 0;
    double minimum = 0;
    double maximum = 0;
    double sum = 0;
    for (uint32_t j = 0; j < series->count; ++j) {
        const orvik_graph_point &p = orvik_graph_point_at(series, j);
        if (!p.valid || p.time_us < start)
            continue;
        minimum = n > 0 ? std::min(minimum, p.value) : p.value;
        maximum = n > 0 ? std::max(maximum, p.value) : p.value;
        sum += p.value;
        ++n;
    }
    if (n > 0)
        snprintf(text, size, _("Min: %.1f | Max: %.1f | Mean: %.1f %s"), minimum, maximum, sum / n,
                 series->unit ? series->unit : "");
    else
        snprintf(text, size, _("No valid readings"));
}
