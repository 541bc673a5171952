// The monitoring page: building it and rendering what the session hands it.
#include "orvik_monitor_page.h"

#include "orvik_config.h"
#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"
#include "orvik_monitor_auth.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char *KEY = "orvik-monitoring-page";

const char *state_text(orvik_state state)
{
    switch (state) {
    case ORVIK_STATE_PERMISSION_DENIED:
        return _("Permission denied");
    case ORVIK_STATE_UNSUPPORTED:
        return _("Not supported");
    case ORVIK_STATE_ERROR:
        return _("Read error");
    default:
        return orvik_not_available();
    }
}

void show_measurement(GtkWidget *label, const orvik_reading &reading, const char *unit, int decimals)
{
    if (reading.state != ORVIK_STATE_VALID) {
        gtk_label_set_text(GTK_LABEL(label), state_text(reading.state));
        return;
    }
    if (!std::isfinite(reading.value)) {
        gtk_label_set_text(GTK_LABEL(label), _("Invalid reading"));
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "%.*f %s", decimals, reading.value, unit);
    gtk_label_set_text(GTK_LABEL(label), text);
}

void show_size(GtkWidget *label, const orvik_size_reading &reading)
{
    if (reading.state != ORVIK_STATE_VALID) {
        gtk_label_set_text(GTK_LABEL(label), state_text(reading.state));
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(reading.value) / 1048576.0);
    gtk_label_set_text(GTK_LABEL(label), text);
}

void show_throttle(GtkWidget *label, const orvik_reading &reading)
{
    if (reading.state != ORVIK_STATE_VALID) {
        gtk_label_set_text(GTK_LABEL(label), state_text(reading.state));
        return;
    }
    // A value that is not a number compares unequal to 0 and counts as active.
    gtk_label_set_text(GTK_LABEL(label), reading.value != 0.0 ? _("Active") : _("Inactive"));
}

// A bar shows a valid percentage from 0 to 100; anything else hides it.
void show_bar(GtkWidget *bar, const orvik_reading &reading)
{
    if (reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value) && reading.value >= 0.0 &&
        reading.value <= 100.0) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), reading.value / 100.0);
        gtk_widget_set_visible(bar, TRUE);
    } else {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
        gtk_widget_set_visible(bar, FALSE);
    }
}

// The names share one width (a size group), so that the bars line up.
void add_engine_row(orvik_monitor_page *page, size_t index)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *name = orvik_make_label("—");
    gtk_widget_set_size_request(name, 100, -1);
    gtk_size_group_add_widget(page->engine_name_widths, name);
    GtkWidget *bar = gtk_progress_bar_new();
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    GtkWidget *value = orvik_make_label("—");
    gtk_widget_set_size_request(value, 70, -1);
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), bar);
    gtk_box_append(GTK_BOX(row), value);
    gtk_box_append(GTK_BOX(page->engines_card), row);
    page->engine_rows[index] = row;
    page->engine_names[index] = name;
    page->engine_bars[index] = bar;
    page->engine_values[index] = value;
}

// Readable engine names, the kernel's name as the tooltip. Named again only
// when the engines change.
void name_engines(orvik_monitor_page *page, const orvik_sample *sample, size_t count)
{
    bool same = count == page->named_engines;
    for (size_t i = 0; i < count && same; ++i) {
        const char *shown = gtk_widget_get_tooltip_text(page->engine_names[i]);
        same = shown && strncmp(shown, sample->engines[i].name, sizeof sample->engines[i].name) == 0;
    }
    if (same)
        return;
    char names[ORVIK_MAX_ENGINES][sizeof sample->engines[0].name];
    const char *pointers[ORVIK_MAX_ENGINES];
    for (size_t i = 0; i < count; ++i) {
        g_strlcpy(names[i], sample->engines[i].name, sizeof names[i]);
        pointers[i] = names[i];
    }
    for (size_t i = 0; i < count; ++i) {
        char label[ORVIK_GRAPH_LABEL_SIZE];
        orvik_graph_engine_label(pointers, count, i, label, sizeof label);
        orvik_set_value_text(page->engine_names[i], label);
        gtk_widget_set_tooltip_text(page->engine_names[i], names[i]);
    }
    page->named_engines = count;
}

void show_frame(const orvik_monitor_frame *frame, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    orvik_monitor_page_show_sample(page->root, frame->sample);
    switch (frame->outcome) {
    case orvik_monitor_outcome::no_gpu:
        gtk_label_set_text(GTK_LABEL(page->title), _("No supported GPU"));
        gtk_label_set_text(GTK_LABEL(page->interval_label), _("Monitoring not available"));
        return;
    case orvik_monitor_outcome::no_backend:
        gtk_label_set_text(GTK_LABEL(page->interval_label), _("No monitoring backend"));
        return;
    case orvik_monitor_outcome::sampled:
        break;
    }
    char text[256];
    snprintf(text, sizeof text, "%s | %s", frame->gpu->name, orvik_driver_name(frame->gpu->driver));
    orvik_set_value_text(page->title, text);
    orvik_graph_panel_add_sample(page->graphs, frame->position, frame->sample);
    snprintf(text, sizeof text, _("Interval: 500 ms | Reading: %.2f ms | Engines: %zu"), frame->milliseconds,
             frame->sample->engine_count);
    gtk_label_set_text(GTK_LABEL(page->interval_label), text);
}

void show_status(const char *text, gpointer data)
{
    orvik_set_value_text(static_cast<orvik_monitor_page *>(data)->helper_status_label, text);
}

void helper_ended(gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    if (page->ended)
        page->ended(page->ended_data);
}

void authorization_changed(bool authorized, gpointer data)
{
    orvik_monitor_session_set_authorized(static_cast<orvik_monitor_page *>(data)->session, authorized);
}

void destroy(gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    orvik_monitor_session_free(page->session);
    g_clear_object(&page->engine_name_widths);
    g_free(page);
}

}  // namespace

GtkWidget *orvik_monitor_page_new(const orvik_gpu_list *gpus)
{
    auto *page = g_new0(orvik_monitor_page, 1);
    GtkWidget *root = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    page->root = root;
    orvik_page_state_attach(root, KEY, page, destroy);

    GtkWidget *content = orvik_make_page(_("Live monitoring"));
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(root), content);

    page->title = orvik_make_label("—");
    gtk_widget_add_css_class(page->title, "gpu-title");
    gtk_box_append(GTK_BOX(content), page->title);

    // Two columns side by side; where they do not fit, one below the other.
    GtkWidget *columns = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(columns), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(columns), FALSE);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(columns), 1);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(columns), 2);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(columns), 16);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(columns), 16);
    GtkWidget *left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    GtkWidget *right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    for (GtkWidget *column : {left, right}) {
        gtk_widget_set_valign(column, GTK_ALIGN_START);
        gtk_flow_box_insert(GTK_FLOW_BOX(columns), column, -1);
        gtk_widget_set_focusable(gtk_widget_get_parent(column), FALSE);
    }
    gtk_box_append(GTK_BOX(content), columns);

    GtkWidget *sensors = orvik_make_card(_("GPU sensors"));
    page->gpu_temperature_label = orvik_add_information(sensors, _("GPU temperature"));
    page->vram_temperature_label = orvik_add_information(sensors, _("VRAM temperature"));
    page->fan1_label = orvik_add_information(sensors, _("Fan 1"));
    page->fan2_label = orvik_add_information(sensors, _("Fan 2"));
    page->voltage_label = orvik_add_information(sensors, _("GPU voltage"));
    gtk_box_append(GTK_BOX(left), sensors);

    GtkWidget *power = orvik_make_card(_("Power consumption"));
    page->power_label = orvik_add_information(power, _("GPU power"));
    page->power_limit_label = orvik_add_information(power, _("Power limit"));
    gtk_box_append(GTK_BOX(left), power);

    GtkWidget *clocks = orvik_make_card(_("GPU clock"));
    page->actual_frequency_label = orvik_add_information(clocks, _("Actual clock"));
    page->requested_frequency_label = orvik_add_information(clocks, _("Requested clock"));
    page->min_frequency_label = orvik_add_information(clocks, _("Minimum clock"));
    page->max_frequency_label = orvik_add_information(clocks, _("Maximum clock"));
    page->boost_frequency_label = orvik_add_information(clocks, _("Boost clock"));
    page->throttle_label = orvik_add_information(clocks, _("Throttling"));
    gtk_box_append(GTK_BOX(right), clocks);

    GtkWidget *memory = orvik_make_card(_("Graphics memory"));
    page->vram_total_label = orvik_add_information(memory, C_("memory", "Total"));
    page->vram_used_label = orvik_add_information(memory, C_("memory", "Used"));
    page->vram_free_label = orvik_add_information(memory, C_("memory", "Free"));
    page->vram_visible_label = orvik_add_information(memory, _("CPU-visible"));
    page->vram_percent_label = orvik_add_information(memory, _("Utilization"));
    page->vram_bar = gtk_progress_bar_new();
    gtk_box_append(GTK_BOX(memory), page->vram_bar);
    gtk_box_append(GTK_BOX(right), memory);

    page->engines_card = orvik_make_card(_("Hardware engines"));
    page->monitoring_button = orvik_monitor_auth_new(authorization_changed, page);
    gtk_box_append(GTK_BOX(page->engines_card), page->monitoring_button);
    page->permission_hint = orvik_make_label(_("Some readings need additional permissions."));
    gtk_widget_set_visible(page->permission_hint, FALSE);
    gtk_box_append(GTK_BOX(page->engines_card), page->permission_hint);
    // The engine names share one width, so that the bars line up.
    page->engine_name_widths = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    gtk_box_append(GTK_BOX(content), page->engines_card);

    page->graphs = orvik_graph_panel_new();
    gtk_box_append(GTK_BOX(content), page->graphs);

    page->helper_status_label = orvik_make_label(_("Monitoring helper inactive"));
    gtk_widget_add_css_class(page->helper_status_label, "dim-label");
    gtk_box_append(GTK_BOX(content), page->helper_status_label);

    page->interval_label = orvik_make_label(_("Update interval: 500 ms"));
    gtk_widget_add_css_class(page->interval_label, "dim-label");
    gtk_box_append(GTK_BOX(content), page->interval_label);

    const orvik_monitor_callbacks callbacks = {show_frame, show_status, helper_ended};
    page->session = orvik_monitor_session_new(gpus, &callbacks, page);
    return root;
}

orvik_monitor_page *orvik_monitor_page_of(GtkWidget *root)
{
    return static_cast<orvik_monitor_page *>(orvik_page_state(root, KEY));
}

void orvik_monitor_page_set_gpu(GtkWidget *root, uint32_t position)
{
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page || page->session->closing)
        return;
    orvik_graph_panel *graphs = orvik_graph_panel_of(page->graphs);
    if (position != graphs->gpu) {
        orvik_graph_panel_reset(page->graphs, position);
        orvik_graph_panel_refresh(page->graphs);
    }
    orvik_monitor_session_set_gpu(page->session, position);
}

void orvik_monitor_page_set_shown(GtkWidget *root, bool shown)
{
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (page)
        orvik_monitor_session_set_shown(page->session, shown);
}

bool orvik_monitor_page_close(GtkWidget *root, void (*ended)(gpointer), gpointer user_data)
{
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page)
        return false;
    page->ended = ended;
    page->ended_data = user_data;
    orvik_monitor_auth_close(page->monitoring_button);
    return orvik_monitor_session_close(page->session);
}

void orvik_monitor_page_show_sample(GtkWidget *root, const orvik_sample *sample)
{
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page)
        return;
    show_measurement(page->gpu_temperature_label, sample->gpu_temperature, "°C", 0);
    show_measurement(page->vram_temperature_label, sample->vram_temperature, "°C", 0);
    show_measurement(page->fan1_label, sample->fan1, "RPM", 0);
    show_measurement(page->fan2_label, sample->fan2, "RPM", 0);
    show_measurement(page->voltage_label, sample->gpu_voltage, "V", 2);
    show_measurement(page->power_label, sample->power, "W", 2);
    show_measurement(page->power_limit_label, sample->power_limit, "W", 1);
    show_measurement(page->actual_frequency_label, sample->actual_frequency, "MHz", 0);
    show_measurement(page->requested_frequency_label, sample->requested_frequency, "MHz", 0);
    show_measurement(page->min_frequency_label, sample->min_frequency, "MHz", 0);
    show_measurement(page->max_frequency_label, sample->max_frequency, "MHz", 0);
    show_measurement(page->boost_frequency_label, sample->boost_frequency, "MHz", 0);
    show_throttle(page->throttle_label, sample->throttle);
    show_size(page->vram_total_label, sample->vram_total);
    show_size(page->vram_used_label, sample->vram_used);
    show_size(page->vram_free_label, sample->vram_free);
    show_size(page->vram_visible_label, sample->vram_visible);
    show_measurement(page->vram_percent_label, sample->vram_percent, "%", 2);
    show_bar(page->vram_bar, sample->vram_percent);

    const size_t count = sample->engine_count < ORVIK_MAX_ENGINES ? sample->engine_count : ORVIK_MAX_ENGINES;
    bool denied = false;
    for (size_t i = 0; i < count; ++i)
        denied = denied || sample->engines[i].busy.state == ORVIK_STATE_PERMISSION_DENIED;
    gtk_widget_set_visible(page->permission_hint, denied);

    // Rows are built in order when first needed and hidden, not destroyed,
    // when fewer engines report.
    for (size_t i = 0; i < count && i < ORVIK_MAX_ENGINES; ++i)
        if (!page->engine_rows[i])
            add_engine_row(page, i);
    name_engines(page, sample, count);
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        const bool visible = i < count;
        if (!page->engine_rows[i])
            break;
        gtk_widget_set_visible(page->engine_rows[i], visible);
        if (!visible)
            continue;
        const orvik_engine &engine = sample->engines[i];
        show_measurement(page->engine_values[i], engine.busy, "%", 2);
        show_bar(page->engine_bars[i], engine.busy);
    }
}
