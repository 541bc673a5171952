// The arithmetic of the live graphs.
#include "orvik_graph_math.h"

#include "orvik_number.h"

#include "orvik_config.h"
#include "orvik_gt_texts.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr orvik_rgb rgb(unsigned hex)
{
    return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}

// The engine series' colours.
constexpr orvik_rgb ENGINE_LIGHT = rgb(0x813d9c);
constexpr orvik_rgb ENGINE_DARK = rgb(0xc88ef0);

}  // namespace

const orvik_graph_kind orvik_graph_kinds[ORVIK_GRAPH_KINDS] = {
    {N_("GPU temperature"), &orvik_sample::gpu_temperature, nullptr, 0, 0, orvik_quantity::temperature, 0, 80, 10,
     rgb(0xc64600), rgb(0xff8c3a)},
    {N_("VRAM temperature"), &orvik_sample::vram_temperature, nullptr, 0, 1, orvik_quantity::temperature, 0, 80, 10,
     rgb(0xc01c28), rgb(0xff7b63)},
    {N_("GPU power"), &orvik_sample::power, nullptr, 0, 2, orvik_quantity::power, 0, 40, 5, rgb(0x946200),
     rgb(0xf5c211)},
    {N_("GPU clock"), &orvik_sample::actual_frequency, nullptr, 0, 3, orvik_quantity::frequency, 0, 2000, 250,
     rgb(0x1a5fb4), rgb(0x62a0ea)},
    {N_("Graphics memory"), &orvik_sample::vram_percent, nullptr, 0, 4, orvik_quantity::percent, 100, 100, 25,
     rgb(0x26803a), rgb(0x57e389)},
    {N_("Fan 1"), &orvik_sample::fan1, nullptr, 0, 5, orvik_quantity::fan_speed, 0, 2000, 250, rgb(0x0b7285),
     rgb(0x5bc8d8)},
    {N_("Fan 2"), &orvik_sample::fan2, nullptr, 0, 6, orvik_quantity::fan_speed, 0, 2000, 250, rgb(0x1d5f8a),
     rgb(0x8cc8f0)},
    {N_("GT idle"), nullptr, &orvik_gt::idle, 0, 7, orvik_quantity::percent, 100, 100, 25, rgb(0x2b6e64),
     rgb(0x5fd0bf)},
    {N_("CPU package temperature"), &orvik_sample::package_temperature, nullptr, 0, 0, orvik_quantity::temperature,
     0, 80, 10, rgb(0xa51d2d), rgb(0xf66151)},
    {N_("GPU power (RAPL)"), &orvik_sample::rapl_gpu_power, nullptr, 0, 2, orvik_quantity::power, 0, 40, 5,
     rgb(0x946200), rgb(0xf5c211)},
    {N_("CPU package power"), &orvik_sample::rapl_package_power, nullptr, 0, 2, orvik_quantity::power, 0, 40, 5,
     rgb(0x865e3c), rgb(0xcdab8f)},
    {N_("GT idle"), nullptr, &orvik_gt::idle, 1, 7, orvik_quantity::percent, 100, 100, 25, rgb(0x2b6e64),
     rgb(0x5fd0bf)},
    {N_("GT idle"), nullptr, &orvik_gt::idle, 2, 7, orvik_quantity::percent, 100, 100, 25, rgb(0x2b6e64),
     rgb(0x5fd0bf)},
    {N_("GT idle"), nullptr, &orvik_gt::idle, 3, 7, orvik_quantity::percent, 100, 100, 25, rgb(0x2b6e64),
     rgb(0x5fd0bf)},
};

orvik_reading orvik_graph_kind_reading(const orvik_graph_kind *kind, const orvik_sample *sample)
{
    if (kind->field)
        return sample->*kind->field;
    const size_t gts = std::min<size_t>(sample->gt_count, ORVIK_MAX_GTS);
    if (!kind->gt_field || kind->gt >= gts)
        return orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    return sample->gts[kind->gt].*kind->gt_field;
}

double orvik_relative_luminance(orvik_rgb colour)
{
    auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double orvik_contrast_ratio(orvik_rgb a, orvik_rgb b)
{
    const double la = orvik_relative_luminance(a), lb = orvik_relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

constexpr int64_t CURRENT_MAX_AGE_US = 1500000;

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
    series->quantity = kind->quantity;
    series->fixed_max = kind->fixed_max;
    series->min_top = kind->min_top;
    series->step = kind->step;
    // A temperature whose ceiling is not published scales to 100 °C.
    series->scale_top = kind->quantity == orvik_quantity::temperature ? 100 : 0;
    series->light = kind->light;
    series->dark = kind->dark;
}

void orvik_graph_series_setup_engine(orvik_graph_series *series, const char *name)
{
    series->head = 0;
    series->count = 0;
    g_strlcpy(series->name, name, sizeof series->name);
    series->quantity = orvik_quantity::percent;
    series->fixed_max = 100;
    series->min_top = 0;
    series->step = 0;
    series->scale_top = 0;
    series->light = ENGINE_LIGHT;
    series->dark = ENGINE_DARK;
}

void orvik_graph_push(orvik_graph_series *series, orvik_reading reading, int64_t time_us)
{
    orvik_graph_point &p = series->points[series->head];
    p.value = reading.value;
    p.time_us = time_us;
    p.state = reading.state;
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

double orvik_graph_round_step(double rough)
{
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(rough)));
    for (double mantissa : {1.0, 2.0, 2.5, 5.0})
        // A relative slack: 0.3 / 0.1 is not exactly 3.
        if (rough <= mantissa * decade * (1 + 1e-9))
            return mantissa * decade;
    return 10 * decade;
}

namespace {

// The axis from `bottom` (at most 0) up to at least `wanted`, in round
// steps of at least `least_step`: about six of them, at least four.
orvik_graph_axis round_axis(double bottom, double wanted, double least_step, int32_t found)
{
    if (!(wanted > bottom))
        wanted = bottom + 1;
    const double step = orvik_graph_round_step(std::max((wanted - bottom) / 6, least_step));
    const double low = step * std::floor(bottom / step + 1e-9);
    const int intervals = std::max(4, static_cast<int>(std::ceil((wanted - low) / step - 1e-9)));
    return {low, low + intervals * step, found, intervals};
}

}  // namespace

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
    const double bottom = std::min(minimum, 0.0);
    // A share: 0 to 100 % whatever it holds.
    if (series->fixed_max > 0)
        return round_axis(bottom, series->fixed_max, series->step, found ? 1 : 0);
    // Up to the reading's ceiling, or the largest value past it; without
    // one, some room above the largest value and at least the kind's least
    // top.
    const double wanted = series->scale_top > 0 ? std::max(series->scale_top, maximum)
                                                : std::max(series->min_top, 1.15 * maximum);
    return round_axis(bottom, wanted, series->step, found ? 1 : 0);
}

int orvik_graph_axis_intervals(const orvik_graph_axis *axis)
{
    return axis->intervals > 0 ? axis->intervals : 4;
}

void orvik_graph_axis_label(const orvik_graph_axis *axis, int line, char *text, size_t size)
{
    const int intervals = orvik_graph_axis_intervals(axis);
    const double step = (axis->top - axis->bottom) / intervals;
    // Decimals for a step below 1 and for 2.5: "0,25", "2,5", "25".
    int decimals = 0;
    if (step > 0 && std::isfinite(step)) {
        const double exponent = std::floor(std::log10(step) + 1e-9);
        const double mantissa = step / std::pow(10.0, exponent);
        decimals = std::max(0, static_cast<int>(-exponent) + (std::fabs(mantissa - 2.5) < 1e-6 ? 1 : 0));
    }
    double value = axis->top - line * step;
    if (std::fabs(value) < step * 1e-6)
        value = 0;
    snprintf(text, size, "%.*f", decimals, value);
}

int orvik_graph_time_ticks(uint32_t seconds)
{
    // 2 minutes in half minutes, 5 minutes in minutes, shorter ranges in
    // sixths (5 or 10 s).
    if (seconds >= 120 && seconds % 60 == 0)
        return seconds / 60 <= 3 ? static_cast<int>(seconds / 30) : static_cast<int>(seconds / 60);
    return 6;
}

void orvik_graph_time_label(uint32_t seconds, int tick, char *text, size_t size)
{
    const int ticks = orvik_graph_time_ticks(seconds);
    if (seconds < 120) {
        const double ago = seconds * (1.0 - static_cast<double>(tick) / ticks);
        snprintf(text, size, ago > 0 ? "-%.0f s" : "0 s", ago);
        return;
    }
    // Whole seconds: every tick of these ranges is a multiple of 30 s.
    const uint32_t ago = seconds - static_cast<uint32_t>(static_cast<uint64_t>(seconds) * tick / ticks);
    // TRANSLATORS: minutes ago on a graph's time axis ("-1,5 min").
    snprintf(text, size, ago > 0 ? _("-%.*f min") : _("0 min"), ago % 60 != 0 ? 1 : 0, ago / 60.0);
}

void orvik_graph_point_text(const orvik_graph_series *const *series, size_t count, uint32_t seconds, int64_t now,
                            double fraction, char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int64_t range = static_cast<int64_t>(seconds) * G_USEC_PER_SEC;
    const int64_t at = now - range + static_cast<int64_t>(fraction * static_cast<double>(range));
    GString *out = g_string_new(nullptr);
    char when[32];
    snprintf(when, sizeof when, (now - at) / G_USEC_PER_SEC > 0 ? "-%.0f s" : "0 s",
             static_cast<double>(now - at) / G_USEC_PER_SEC);
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        const orvik_graph_series *s = series[i];
        if (!s)
            continue;
        const orvik_graph_point *nearest = nullptr;
        for (uint32_t j = 0; j < s->count; ++j) {
            const orvik_graph_point &p = orvik_graph_point_at(s, j);
            if (p.time_us < now - range || p.time_us > now)
                continue;
            if (!nearest || std::llabs(p.time_us - at) < std::llabs(nearest->time_us - at))
                nearest = &p;
        }
        if (!nearest || std::llabs(nearest->time_us - at) > G_USEC_PER_SEC)
            continue;
        char value[ORVIK_FORMAT_SIZE];
        if (nearest->valid)
            orvik_format_value(s->quantity, nearest->value, value, sizeof value);
        else
            g_strlcpy(value,
                      orvik_state_text(nearest->state == ORVIK_STATE_VALID ? ORVIK_STATE_ERROR
                                                                             : static_cast<orvik_state>(nearest->state)),
                      sizeof value);
        if (count > 1 && s->name[0])
            g_string_append_printf(out, "\n%s %s", s->name, value);
        else
            g_string_append_printf(out, " %s", value);
        any = true;
    }
    if (any)
        snprintf(text, size, "%s%s%s", when, count > 1 ? "" : ":", out->str);
    g_string_free(out, TRUE);
}

namespace {

// The classes' kernel prefixes and colours, in the order they are shown.
struct engine_class_look {
    const char *prefix;
    orvik_rgb light;
    orvik_rgb dark;
};
constexpr engine_class_look ENGINE_CLASSES[ORVIK_GRAPH_ENGINE_CLASSES] = {
    {"rcs", rgb(0x1a5fb4), rgb(0x62a0ea)},
    {"ccs", rgb(0x813d9c), rgb(0xc88ef0)},
    {"bcs", rgb(0x26803a), rgb(0x57e389)},
    {"vcs", rgb(0xc64600), rgb(0xff8c3a)},
    {"vecs", rgb(0x0b7285), rgb(0x5bc8d8)},
};

}  // namespace

orvik_engine_id orvik_engine_parse(const char *name)
{
    orvik_engine_id id = {-1, 0, 0, false};
    const char *rest = name;
    if (strncmp(name, "gt", 2) == 0) {
        const size_t used = read_number(name + 2, &id.gt);
        if (used > 0 && name[2 + used] == '-') {
            id.has_gt = true;
            rest = name + 2 + used + 1;
        }
    }
    for (unsigned c = 0; c < ORVIK_GRAPH_ENGINE_CLASSES; ++c) {
        const size_t length = strlen(ENGINE_CLASSES[c].prefix);
        if (strncmp(rest, ENGINE_CLASSES[c].prefix, length) != 0)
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
    id.gt = 0;
    return id;
}

const char *orvik_engine_class_title(unsigned engine_class)
{
    static const char *const titles[ORVIK_GRAPH_ENGINE_CLASSES] = {
        N_("Render/3D"),
        N_("Compute"),
        // The engine that copies memory.
        NC_("engine", "Copy"),
        N_("Video"),
        N_("Video Enhance"),
    };
    if (engine_class >= ORVIK_GRAPH_ENGINE_CLASSES)
        return nullptr;
    return engine_class == 2 ? g_dpgettext2(nullptr, "engine", titles[2]) : _(titles[engine_class]);
}

void orvik_graph_series_setup_engine_class(orvik_graph_series *series, unsigned engine_class)
{
    const engine_class_look &look = ENGINE_CLASSES[engine_class < ORVIK_GRAPH_ENGINE_CLASSES ? engine_class : 0];
    orvik_graph_series_setup_engine(series, orvik_engine_class_title(engine_class));
    series->light = look.light;
    series->dark = look.dark;
}

orvik_reading orvik_engine_class_load(const orvik_sample *sample, unsigned engine_class, bool any_gt, unsigned gt)
{
    const size_t count = std::min<size_t>(sample->engine_count, ORVIK_MAX_ENGINES);
    double busiest = 0;
    unsigned valid = 0;
    bool seen = false;
    orvik_state first = ORVIK_STATE_UNSUPPORTED;
    for (size_t e = 0; e < count; ++e) {
        const orvik_engine &engine = sample->engines[e];
        char name[sizeof engine.name];
        memcpy(name, engine.name, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        const orvik_engine_id id = orvik_engine_parse(name);
        if (id.engine_class != static_cast<int>(engine_class) || (!any_gt && id.has_gt && id.gt != gt))
            continue;
        if (!seen)
            first = engine.busy.state;
        seen = true;
        if (engine.busy.state == ORVIK_STATE_VALID && std::isfinite(engine.busy.value)) {
            busiest = valid > 0 ? std::max(busiest, engine.busy.value) : engine.busy.value;
            ++valid;
        }
    }
    if (valid > 0)
        return {busiest, ORVIK_STATE_VALID};
    // A class without a valid engine reads as its first engine did.
    return orvik_unavailable(first == ORVIK_STATE_VALID ? ORVIK_STATE_ERROR : first);
}

void orvik_graph_engine_label(const char *const *names, size_t count, size_t index, const orvik_gt *gts,
                              size_t gt_count, char *label, size_t size)
{
    if (index >= count) {
        snprintf(label, size, "%s", "");
        return;
    }
    const orvik_engine_id id = orvik_engine_parse(names[index]);
    if (id.engine_class < 0) {
        snprintf(label, size, "%s", names[index]);
        return;
    }
    bool several_gts = false;
    bool several_in_class = false;
    for (size_t i = 0; i < count; ++i) {
        if (i == index)
            continue;
        const orvik_engine_id other = orvik_engine_parse(names[i]);
        if (other.engine_class < 0)
            continue;
        several_gts = several_gts || other.has_gt != id.has_gt || other.gt != id.gt;
        several_in_class = several_in_class || (other.engine_class == id.engine_class && other.has_gt == id.has_gt &&
                                                other.gt == id.gt && other.instance != id.instance);
    }
    const char *title = orvik_engine_class_title(static_cast<unsigned>(id.engine_class));
    // Engines count from 1 as people count them.
    char engine[96];
    if (several_in_class)
        snprintf(engine, sizeof engine, "%s %llu", title, static_cast<unsigned long long>(id.instance) + 1);
    else
        snprintf(engine, sizeof engine, "%s", title);
    if (!several_gts || !id.has_gt) {
        snprintf(label, size, "%s", engine);
        return;
    }
    // The GT as the rest of the window names it, with its tile where
    // tiles tell GTs of one role apart.
    char gt_title[64];
    snprintf(gt_title, sizeof gt_title, "GT %u", id.gt);
    for (size_t g = 0; gts && g < gt_count && g < ORVIK_MAX_GTS; ++g)
        if (gts[g].id == id.gt)
            orvik_gt_title_among(gts, std::min(gt_count, size_t{ORVIK_MAX_GTS}), g, gt_title, sizeof gt_title);
    snprintf(label, size, "%s (%s)", engine, gt_title);
}

void orvik_engine_order(const char *const *names, size_t count, uint32_t *order)
{
    orvik_engine_id ids[ORVIK_MAX_ENGINES];
    count = std::min<size_t>(count, ORVIK_MAX_ENGINES);
    for (size_t i = 0; i < count; ++i) {
        ids[i] = orvik_engine_parse(names[i]);
        order[i] = static_cast<uint32_t>(i);
    }
    std::stable_sort(order, order + count, [&ids](uint32_t a, uint32_t b) {
        const orvik_engine_id &x = ids[a], &y = ids[b];
        // Unknown names last.
        const unsigned cx = x.engine_class < 0 ? ORVIK_GRAPH_ENGINE_CLASSES : static_cast<unsigned>(x.engine_class);
        const unsigned cy = y.engine_class < 0 ? ORVIK_GRAPH_ENGINE_CLASSES : static_cast<unsigned>(y.engine_class);
        if (cx != cy)
            return cx < cy;
        if (cx == ORVIK_GRAPH_ENGINE_CLASSES)
            return false;
        if (x.gt != y.gt)
            return x.gt < y.gt;
        return x.instance < y.instance;
    });
}

void orvik_graph_current_text(const orvik_graph_series *series, int64_t now, const orvik_rgb *colour, char *text,
                              size_t size)
{
    const orvik_graph_point *newest =
        series && series->count > 0 ? &series->points[(series->head + ORVIK_GRAPH_POINTS - 1) % ORVIK_GRAPH_POINTS]
                                    : nullptr;
    if (!newest || now - newest->time_us > CURRENT_MAX_AGE_US) {
        g_strlcpy(text, orvik_state_text(ORVIK_STATE_UNAVAILABLE), size);
        return;
    }
    if (!newest->valid) {
        const auto state = static_cast<orvik_state>(newest->state);
        // A valid reading the graph cannot draw (not finite, out of range).
        g_strlcpy(text, orvik_state_text(state == ORVIK_STATE_VALID ? ORVIK_STATE_ERROR : state), size);
        return;
    }
    // The clock graph draws the actual clock: 0 is a GT asleep, said as a
    // state.
    if (series->quantity == orvik_quantity::frequency && newest->value == 0) {
        g_strlcpy(text, orvik_asleep_text(), size);
        return;
    }
    char value[ORVIK_FORMAT_SIZE];
    orvik_format_value(series->quantity, newest->value, value, sizeof value);
    if (!colour) {
        g_strlcpy(text, value, size);
        return;
    }
    g_autofree char *escaped = g_markup_escape_text(value, -1);
    snprintf(text, size, "<span foreground=\"#%02x%02x%02x\">%s</span>", colour_byte(colour->red),
             colour_byte(colour->green), colour_byte(colour->blue), escaped);
}

void orvik_graph_summary_text(const orvik_graph_series *series, uint32_t seconds, int64_t now, char *text,
                              size_t size)
{
    const int64_t start = now - static_cast<int64_t>(seconds) * G_USEC_PER_SEC;
    uint32_t n = 0;
    double minimum = 0;
    double maximum = 0;
    double sum = 0;
    for (uint32_t j = 0; series && j < series->count; ++j) {
        const orvik_graph_point &p = orvik_graph_point_at(series, j);
        if (!p.valid || p.time_us < start)
            continue;
        minimum = n > 0 ? std::min(minimum, p.value) : p.value;
        maximum = n > 0 ? std::max(maximum, p.value) : p.value;
        sum += p.value;
        ++n;
    }
    if (n > 0)
        orvik_format_statistics(series->quantity, minimum, maximum, sum / n, text, size);
    else if (size > 0)
        text[0] = '\0';
}
