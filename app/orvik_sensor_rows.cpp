#include "orvik_sensor_rows.h"

#include "orvik_format.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>

const char *orvik_sensor_limit_caption(size_t index)
{
    static const char *const LIMITS[ORVIK_SENSOR_ROWS - ORVIK_SENSOR_LIMITS] = {
        N_("Card sustained limit"),    N_("Card burst limit"),    N_("Card critical limit"),
        N_("Card critical current"),   N_("Package sustained limit"), N_("Package burst limit"),
        N_("Package critical limit"),  N_("Package critical current"),
    };
    return index < G_N_ELEMENTS(LIMITS) ? _(LIMITS[index]) : "";
}

const char *orvik_sensor_rated_caption(orvik_power_domain domain)
{
    return domain == ORVIK_POWER_CARD ? _("Card rated power") : _("Package rated power");
}

bool orvik_sensor_limit_is_page_limit(const orvik_sample &sample, size_t index)
{
    return sample.sensors.power_limit_domain >= 0 &&
           index == static_cast<size_t>(sample.sensors.power_limit_domain) * ORVIK_LIMIT_KINDS + ORVIK_LIMIT_SUSTAINED;
}

void orvik_sensor_power_limit_words(const orvik_sample &sample, char *text, size_t size)
{
    text[0] = '\0';
    const int32_t domain = sample.sensors.power_limit_domain;
    if (domain < 0 || domain >= ORVIK_POWER_DOMAINS)
        return;
    const orvik_power_channel &channel = sample.sensors.power[domain];
    // TRANSLATORS: the kind of the power limit the monitoring page shows.
    const char *whose = domain == ORVIK_POWER_CARD ? _("Sustained limit (PL1) of the whole card")
                                                   : _("Sustained limit (PL1) of the GPU package");
    g_strlcpy(text, whose, size);
    if (channel.sustained_window.state == ORVIK_STATE_VALID) {
        char duration[ORVIK_FORMAT_SIZE];
        orvik_format_duration(channel.sustained_window.value, duration, sizeof duration);
        const size_t used = strlen(text);
        // TRANSLATORS: the time a sustained power limit averages the power over.
        snprintf(text + used, size - used, _(", averaged over %s"), duration);
    }
}

void orvik_sensor_fan_control_text(const orvik_fan &fan, char *text, size_t size)
{
    const char *mode = nullptr;
    if (fan.mode.state != ORVIK_STATE_VALID)
        mode = orvik_state_text(fan.mode.state);
    else if (static_cast<orvik_fan_mode>(fan.mode.value) == ORVIK_FAN_FULL_SPEED)
        mode = _("Full speed");
    else if (static_cast<orvik_fan_mode>(fan.mode.value) == ORVIK_FAN_MANUAL)
        mode = _("Manual duty");
    else
        mode = _("Firmware curve");
    char duty[ORVIK_FORMAT_SIZE];
    orvik_format_reading(orvik_quantity::percent, fan.duty, duty, sizeof duty);
    // TRANSLATORS: a fan's control mode, then the duty it drives the fan at.
    snprintf(text, size, _("%s, duty %s"), mode, duty);
}

void orvik_sensor_fan_curve_text(const orvik_fan &fan, char *text, size_t size)
{
    text[0] = '\0';
    if (fan.curve_state != ORVIK_STATE_VALID) {
        if (fan.curve_state != ORVIK_STATE_UNSUPPORTED)
            g_strlcpy(text, orvik_state_text(fan.curve_state), size);
        return;
    }
    for (uint32_t i = 0; i < fan.curve_count && i < ORVIK_MAX_FAN_POINTS; ++i) {
        char celsius[ORVIK_FORMAT_SIZE], duty[ORVIK_FORMAT_SIZE];
        orvik_format_value(orvik_quantity::temperature, fan.curve[i].celsius, celsius, sizeof celsius);
        orvik_format_value(orvik_quantity::percent, fan.curve[i].duty, duty, sizeof duty);
        const size_t used = strlen(text);
        snprintf(text + used, size - used, "%s%s → %s", used ? "\n" : "", celsius, duty);
    }
}

namespace {

constexpr const char *KEY = "orvik-sensor-rows";

const char *caption(uint32_t row)
{
    switch (row) {
    case ORVIK_SENSOR_MEMORY_CONTROLLER:
        return _("Memory controller");
    case ORVIK_SENSOR_PCIE:
        return _("PCIe temperature");
    case ORVIK_SENSOR_VRAM_HOTTEST:
        return _("Hottest VRAM channel");
    case ORVIK_SENSOR_CRITICAL:
        return _("Critical temperature");
    case ORVIK_SENSOR_FAN3:
        return _("Fan 3");
    case ORVIK_SENSOR_FAN4:
        return _("Fan 4");
    case ORVIK_SENSOR_FAN_MAX:
        return _("Fan maximum");
    case ORVIK_SENSOR_CARD_POWER:
        return _("Card power");
    case ORVIK_SENSOR_PACKAGE_POWER:
        return _("Package power");
    case ORVIK_SENSOR_RATED:
        return orvik_sensor_rated_caption(ORVIK_POWER_CARD);
    case ORVIK_SENSOR_RATED + 1:
        return orvik_sensor_rated_caption(ORVIK_POWER_PACKAGE);
    case ORVIK_SENSOR_TEMPERATURE_LIMIT:
        return _("Temperature limit");
    default:
        break;
    }
    static const char *const FAN_CONTROL[] = {N_("Fan 1 control"), N_("Fan 2 control"), N_("Fan 3 control"),
                                              N_("Fan 4 control")};
    static const char *const FAN_START[] = {N_("Fan 1 starts at"), N_("Fan 2 starts at"), N_("Fan 3 starts at"),
                                            N_("Fan 4 starts at")};
    if (row >= ORVIK_SENSOR_FAN_CONTROL && row < ORVIK_SENSOR_FAN_START)
        return _(FAN_CONTROL[row - ORVIK_SENSOR_FAN_CONTROL]);
    if (row >= ORVIK_SENSOR_FAN_START && row < ORVIK_SENSOR_ROWS)
        return _(FAN_START[row - ORVIK_SENSOR_FAN_START]);
    return row >= ORVIK_SENSOR_LIMITS && row < ORVIK_SENSOR_RATED ? orvik_sensor_limit_caption(row - ORVIK_SENSOR_LIMITS)
                                                                  : "";
}

// A reading worth a row: a value, or a failure the user should see.
bool published(const orvik_reading &reading)
{
    return reading.state == ORVIK_STATE_VALID || reading.state == ORVIK_STATE_PERMISSION_DENIED ||
           reading.state == ORVIK_STATE_ERROR;
}

const orvik_temperature *channel(const orvik_sensors &s, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s.temperature_count ? &s.temperatures[index] : nullptr;
}

const orvik_fan *fan(const orvik_sensors &s, uint32_t number)
{
    for (size_t i = 0; i < s.fan_count && i < ORVIK_MAX_FANS; ++i)
        if (s.fans[i].channel == number)
            return &s.fans[i];
    return nullptr;
}

// "418 RPM (11.0 %)": a fan's speed and its share of the maximum.
void fan_text(const orvik_fan &f, char *text, size_t size)
{
    orvik_format_reading(orvik_quantity::fan_speed, f.speed, text, size);
    if (f.share.state != ORVIK_STATE_VALID)
        return;
    char share[ORVIK_FORMAT_SIZE];
    orvik_format_value(orvik_quantity::percent, f.share.value, share, sizeof share);
    const size_t used = strlen(text);
    snprintf(text + used, size - used, " (%s)", share);
}

// Writes one row; false hides it.
bool row_text(uint32_t row, const orvik_sample &sample, char *text, size_t size, char *tooltip, size_t tooltip_size)
{
    const orvik_sensors &s = sample.sensors;
    tooltip[0] = '\0';
    const orvik_temperature *t = nullptr;
    switch (row) {
    case ORVIK_SENSOR_MEMORY_CONTROLLER:
    case ORVIK_SENSOR_PCIE:
        t = channel(s, row == ORVIK_SENSOR_PCIE ? s.pcie_index : s.memory_controller_index);
        if (!t || !published(t->value))
            return false;
        orvik_format_reading(orvik_quantity::temperature, t->value, text, size);
        return true;
    case ORVIK_SENSOR_VRAM_HOTTEST: {
        t = channel(s, s.vram_hottest_index);
        if (!t)
            return false;
        char value[ORVIK_FORMAT_SIZE];
        orvik_format_reading(orvik_quantity::temperature, t->value, value, sizeof value);
        // TRANSLATORS: the hottest VRAM channel's temperature, then how many channels there are.
        snprintf(text, size, _("%s (of %zu channels)"), value, s.vram_channel_count);
        for (size_t i = 0; i < s.temperature_count && i < ORVIK_MAX_TEMPERATURES; ++i) {
            if (strncmp(s.temperatures[i].label, "vram_ch_", 8) != 0)
                continue;
            orvik_format_reading(orvik_quantity::temperature, s.temperatures[i].value, value, sizeof value);
            const size_t used = strlen(tooltip);
            snprintf(tooltip + used, tooltip_size - used, "%s%s: %s", used ? "\n" : "", s.temperatures[i].label,
                     value);
        }
        return true;
    }
    case ORVIK_SENSOR_CRITICAL: {
        t = channel(s, s.package_index);
        if (!t || !published(t->critical))
            return false;
        orvik_format_reading(orvik_quantity::temperature, t->critical, text, size);
        if (t->emergency.state == ORVIK_STATE_VALID) {
            char value[ORVIK_FORMAT_SIZE];
            orvik_format_value(orvik_quantity::temperature, t->emergency.value, value, sizeof value);
            const size_t used = strlen(text);
            // TRANSLATORS: the temperature at which the card shuts down.
            snprintf(text + used, size - used, _(" (emergency %s)"), value);
        }
        return true;
    }
    case ORVIK_SENSOR_FAN3:
    case ORVIK_SENSOR_FAN4: {
        const orvik_fan *f = fan(s, row == ORVIK_SENSOR_FAN3 ? 3 : 4);
        if (!f || !published(f->speed))
            return false;
        fan_text(*f, text, size);
        return true;
    }
    case ORVIK_SENSOR_FAN_MAX:
        for (size_t i = 0; i < s.fan_count && i < ORVIK_MAX_FANS; ++i)
            if (s.fans[i].max.state == ORVIK_STATE_VALID) {
                orvik_format_value(orvik_quantity::fan_speed, s.fans[i].max.value, text, size);
                return true;
            }
        return false;
    case ORVIK_SENSOR_CARD_POWER:
    case ORVIK_SENSOR_PACKAGE_POWER: {
        // Only where the GPU has both, and only the domain the page's power
        // row does not show (xe's package is the page's "GPU power").
        const orvik_power_domain domain = row == ORVIK_SENSOR_CARD_POWER ? ORVIK_POWER_CARD : ORVIK_POWER_PACKAGE;
        const orvik_power_channel &c = s.power[domain];
        if (s.power[ORVIK_POWER_CARD].channel == 0 || s.power[ORVIK_POWER_PACKAGE].channel == 0 ||
            s.power_domain == domain || (!published(c.power) && !published(c.energy)))
            return false;
        orvik_format_reading(orvik_quantity::power, c.power, text, size);
        return true;
    }
    case ORVIK_SENSOR_RATED:
    case ORVIK_SENSOR_RATED + 1: {
        const orvik_power_channel &c = s.power[row - ORVIK_SENSOR_RATED];
        if (c.channel == 0 || !published(c.rated))
            return false;
        orvik_format_reading(orvik_quantity::power, c.rated, text, size);
        return true;
    }
    case ORVIK_SENSOR_TEMPERATURE_LIMIT:
        t = channel(s, s.package_index);
        if (!t || !published(t->max))
            return false;
        orvik_format_reading(orvik_quantity::temperature, t->max, text, size);
        return true;
    default:
        break;
    }
    if (row >= ORVIK_SENSOR_FAN_CONTROL && row < ORVIK_SENSOR_FAN_START) {
        const orvik_fan *f = fan(s, row - ORVIK_SENSOR_FAN_CONTROL + 1);
        if (!f || (!published(f->mode) && !published(f->duty)))
            return false;
        orvik_sensor_fan_control_text(*f, text, size);
        orvik_sensor_fan_curve_text(*f, tooltip, tooltip_size);
        return true;
    }
    if (row >= ORVIK_SENSOR_FAN_START && row < ORVIK_SENSOR_ROWS) {
        const orvik_fan *f = fan(s, row - ORVIK_SENSOR_FAN_START + 1);
        if (!f || f->start_celsius.state != ORVIK_STATE_VALID)
            return false;
        orvik_format_reading(orvik_quantity::temperature, f->start_celsius, text, size);
        orvik_sensor_fan_curve_text(*f, tooltip, tooltip_size);
        return true;
    }
    if (row < ORVIK_SENSOR_LIMITS || row >= ORVIK_SENSOR_RATED)
        return false;
    const uint32_t index = row - ORVIK_SENSOR_LIMITS;
    // The page's own "Power limit" row shows this one.
    if (orvik_sensor_limit_is_page_limit(sample, index))
        return false;
    const orvik_power_channel &c = s.power[index / ORVIK_LIMIT_KINDS];
    const orvik_power_limit_kind kind = static_cast<orvik_power_limit_kind>(index % ORVIK_LIMIT_KINDS);
    if (c.channel == 0 || (!published(c.limits[kind]) && !(c.disabled & (1u << kind))))
        return false;
    orvik_format_limit(c, kind, text, size);
    return true;
}

}  // namespace

GtkWidget *orvik_sensor_rows_new(void)
{
    auto *rows = g_new0(orvik_sensor_rows, 1);
    rows->card = orvik_make_card(_("Sensors"));
    for (uint32_t row = 0; row < ORVIK_SENSOR_ROWS; ++row) {
        rows->values[row] = orvik_add_value(rows->card, caption(row));
        rows->rows[row] = gtk_widget_get_parent(rows->values[row]);
        gtk_widget_set_visible(rows->rows[row], false);
    }
    for (size_t f = 0; f < ORVIK_SENSOR_CURVES; ++f) {
        GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        rows->curve_titles[f] = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(rows->curve_titles[f]), 0.0f);
        gtk_widget_add_css_class(rows->curve_titles[f], "orvik-caption");
        gtk_box_append(GTK_BOX(box), rows->curve_titles[f]);
        GtkWidget *grid = gtk_grid_new();
        gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
        gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
        const char *heads[2] = {_("Temperature"), _("Duty")};
        for (int r = 0; r < 2; ++r) {
            GtkWidget *head = gtk_label_new(heads[r]);
            gtk_label_set_xalign(GTK_LABEL(head), 0.0f);
            gtk_widget_add_css_class(head, "dim-label");
            gtk_grid_attach(GTK_GRID(grid), head, 0, r, 1, 1);
            for (size_t p = 0; p < ORVIK_MAX_FAN_POINTS; ++p) {
                GtkWidget *cell = gtk_label_new("");
                gtk_label_set_xalign(GTK_LABEL(cell), 1.0f);
                gtk_widget_add_css_class(cell, "numeric");
                gtk_grid_attach(GTK_GRID(grid), cell, static_cast<int>(p) + 1, r, 1, 1);
                rows->curve_cells[f][r][p] = cell;
            }
        }
        // Ten columns do not fit a narrow window: the table scrolls.
        GtkWidget *scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), grid);
        gtk_box_append(GTK_BOX(box), scroller);
        gtk_widget_set_visible(box, false);
        gtk_box_append(GTK_BOX(rows->card), box);
        rows->curve_boxes[f] = box;
    }
    gtk_widget_set_visible(rows->card, false);
    orvik_page_state_attach(rows->card, KEY, rows, g_free);
    return rows->card;
}

orvik_sensor_rows *orvik_sensor_rows_of(GtkWidget *card)
{
    return card ? static_cast<orvik_sensor_rows *>(orvik_page_state(card, KEY)) : nullptr;
}

namespace {

void set_label(GtkWidget *label, const char *text)
{
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(label), text);
}

bool same_curve(const orvik_fan &a, const orvik_fan &b)
{
    if (a.curve_count != b.curve_count)
        return false;
    for (uint32_t i = 0; i < a.curve_count && i < ORVIK_MAX_FAN_POINTS; ++i)
        if (a.curve[i].celsius != b.curve[i].celsius || a.curve[i].duty != b.curve[i].duty)
            return false;
    return true;
}

// The curves' tables; true when one shows.
bool show_curves(orvik_sensor_rows *rows, const orvik_sensors &s)
{
    const orvik_fan *fans[ORVIK_SENSOR_CURVES] = {};
    size_t with_curve = 0;
    for (size_t f = 0; f < ORVIK_SENSOR_CURVES; ++f) {
        fans[f] = fan(s, static_cast<uint32_t>(f + 1));
        if (fans[f] && fans[f]->curve_state == ORVIK_STATE_VALID && fans[f]->curve_count > 0)
            ++with_curve;
        else
            fans[f] = nullptr;
    }
    // One table for fans that all follow the same curve.
    const orvik_fan *first = nullptr;
    bool all_same = with_curve > 1;
    for (const orvik_fan *f : fans) {
        if (!f)
            continue;
        if (!first)
            first = f;
        else if (!same_curve(*first, *f))
            all_same = false;
    }
    bool any = false;
    bool shared_shown = false;
    for (size_t f = 0; f < ORVIK_SENSOR_CURVES; ++f) {
        bool shown = fans[f] != nullptr && !(all_same && shared_shown);
        gtk_widget_set_visible(rows->curve_boxes[f], shown);
        if (!shown)
            continue;
        shared_shown = true;
        any = true;
        char title[128];
        if (all_same)
            g_strlcpy(title, _("Fan curve (every fan)"), sizeof title);
        else
            // TRANSLATORS: the title of a fan's curve table, with the fan's number.
            snprintf(title, sizeof title, _("Fan %zu curve"), f + 1);
        set_label(rows->curve_titles[f], title);
        const orvik_fan &fn = *fans[f];
        for (size_t p = 0; p < ORVIK_MAX_FAN_POINTS; ++p) {
            const bool point = p < fn.curve_count;
            for (int r = 0; r < 2; ++r)
                gtk_widget_set_visible(rows->curve_cells[f][r][p], point);
            if (!point)
                continue;
            char text[ORVIK_FORMAT_SIZE];
            orvik_format_value(orvik_quantity::temperature, fn.curve[p].celsius, text, sizeof text);
            set_label(rows->curve_cells[f][0][p], text);
            // Whole percent: the firmware keeps the duty in percent steps.
            snprintf(text, sizeof text, "%.0f %%", fn.curve[p].duty);
            set_label(rows->curve_cells[f][1][p], text);
        }
    }
    return any;
}

}  // namespace

void orvik_sensor_rows_show(GtkWidget *card, const orvik_sample *sample)
{
    orvik_sensor_rows *rows = orvik_sensor_rows_of(card);
    if (!rows || !sample)
        return;
    bool any = false;
    for (uint32_t row = 0; row < ORVIK_SENSOR_ROWS; ++row) {
        char text[256];
        char tooltip[1024];
        const bool shown = row_text(row, *sample, text, sizeof text, tooltip, sizeof tooltip);
        // Showing or hiding lays the page out again: only on a change.
        if (gtk_widget_get_visible(rows->rows[row]) != shown)
            gtk_widget_set_visible(rows->rows[row], shown);
        any = any || shown;
        if (!shown)
            continue;
        orvik_set_value(rows->values[row], text);
        const char *now = gtk_widget_get_tooltip_text(rows->values[row]);
        if (g_strcmp0(now ? now : "", tooltip) != 0)
            gtk_widget_set_tooltip_text(rows->values[row], tooltip[0] ? tooltip : nullptr);
    }
    any = show_curves(rows, sample->sensors) || any;
    if (gtk_widget_get_visible(rows->card) != any)
        gtk_widget_set_visible(rows->card, any);
}
