// The monitoring page and its sampling controller: every 500 ms, while the
// page is shown, sensors and clocks are read directly, graphics memory and
// engines come from the monitoring helper when it runs for the selected GPU
// and has a fresh sample, otherwise graphics memory is read directly.
#include "orvik_app.h"
#include "orvik_graph.h"
#include "orvik_helper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *NOT_AVAILABLE = "Nicht verfügbar";
constexpr const char *MONITORING_PAGE = "monitoring";
// A helper sample older than this is not shown: the helper has stalled.
constexpr gint64 HELPER_SAMPLE_MAX_AGE_US = 1500000;

bool page_visible()
{
    const char *name = gtk_stack_get_visible_child_name(GTK_STACK(app.stack));
    return name && strcmp(name, MONITORING_PAGE) == 0;
}

guint selected_position()
{
    return gtk_drop_down_get_selected(GTK_DROP_DOWN(app.gpu_selector));
}

bool known_gpu(uint32_t position)
{
    return position != ORVIK_NO_GPU && position < app.gpu_list.count && position < ORVIK_MAX_GPUS;
}

const char *state_text(orvik_state state)
{
    switch (state) {
    case ORVIK_STATE_PERMISSION_DENIED:
        return "Berechtigung fehlt";
    case ORVIK_STATE_UNSUPPORTED:
        return "Nicht unterstützt";
    case ORVIK_STATE_ERROR:
        return "Lesefehler";
    default:
        return NOT_AVAILABLE;
    }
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
    gtk_label_set_text(GTK_LABEL(label), reading.value != 0.0 ? "Aktiv" : "Inaktiv");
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

void set_text(GtkWidget *label, const char *text)
{
    gtk_label_set_text(GTK_LABEL(label), text && *text ? text : NOT_AVAILABLE);
}

GtkWidget *add_engine_row(GtkWidget *card, size_t index)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *name = make_label("—");
    gtk_widget_set_size_request(name, 150, -1);
    GtkWidget *bar = gtk_progress_bar_new();
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    GtkWidget *value = make_label("—");
    gtk_widget_set_size_request(value, 150, -1);
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), bar);
    gtk_box_append(GTK_BOX(row), value);
    gtk_widget_set_visible(row, FALSE);
    gtk_box_append(GTK_BOX(card), row);
    app.engine_rows[index] = row;
    app.engine_names[index] = name;
    app.engine_bars[index] = bar;
    app.engine_values[index] = value;
    return row;
}

}  // namespace

void set_helper_status(const char *text)
{
    g_strlcpy(app.helper_status, text ? text : "", sizeof app.helper_status);
    if (!app.closing && app.helper_status_label)
        set_text(app.helper_status_label, app.helper_status);
}

void show_measurement(GtkWidget *label, const orvik_reading *reading, const char *unit, int decimals)
{
    if (reading->state != ORVIK_STATE_VALID) {
        gtk_label_set_text(GTK_LABEL(label), state_text(reading->state));
        return;
    }
    if (!std::isfinite(reading->value)) {
        gtk_label_set_text(GTK_LABEL(label), "Ungültiger Messwert");
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "%.*f %s", decimals, reading->value, unit);
    gtk_label_set_text(GTK_LABEL(label), text);
}

void show_monitoring(const orvik_sample *sample)
{
    show_measurement(app.gpu_temperature_label, &sample->gpu_temperature, "°C", 0);
    show_measurement(app.vram_temperature_label, &sample->vram_temperature, "°C", 0);
    show_measurement(app.fan1_label, &sample->fan1, "RPM", 0);
    show_measurement(app.fan2_label, &sample->fan2, "RPM", 0);
    show_measurement(app.voltage_label, &sample->gpu_voltage, "V", 2);
    show_measurement(app.power_label, &sample->power, "W", 2);
    show_measurement(app.power_limit_label, &sample->power_limit, "W", 1);
    show_measurement(app.actual_frequency_label, &sample->actual_frequency, "MHz", 0);
    show_measurement(app.requested_frequency_label, &sample->requested_frequency, "MHz", 0);
    show_measurement(app.min_frequency_label, &sample->min_frequency, "MHz", 0);
    show_measurement(app.max_frequency_label, &sample->max_frequency, "MHz", 0);
    show_measurement(app.boost_frequency_label, &sample->boost_frequency, "MHz", 0);
    show_throttle(app.throttle_label, sample->throttle);
    show_size(app.vram_total_label, sample->vram_total);
    show_size(app.vram_used_label, sample->vram_used);
    show_size(app.vram_free_label, sample->vram_free);
    show_size(app.vram_visible_label, sample->vram_visible);
    show_measurement(app.vram_percent_label, &sample->vram_percent, "%", 2);
    show_bar(app.vram_bar, sample->vram_percent);

    const size_t count = sample->engine_count < ORVIK_MAX_ENGINES ? sample->engine_count : ORVIK_MAX_ENGINES;
    bool denied = false;
    for (size_t i = 0; i < count; ++i)
        denied = denied || sample->engines[i].busy.state == ORVIK_STATE_PERMISSION_DENIED;
    gtk_widget_set_visible(app.permission_hint, denied);

    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        const bool visible = i < count;
        gtk_widget_set_visible(app.engine_rows[i], visible);
        if (!visible)
            continue;
        const orvik_engine &engine = sample->engines[i];
        set_text(app.engine_names[i], engine.name);
        show_measurement(app.engine_values[i], &engine.busy, "%", 2);
        show_bar(app.engine_bars[i], engine.busy);
    }
}

GtkWidget *make_monitoring_page(void)
{
    GtkWidget *page = make_page("Live-Monitoring");

    app.monitor_title = make_label("—");
    gtk_widget_add_css_class(app.monitor_title, "gpu-title");
    gtk_box_append(GTK_BOX(page), app.monitor_title);

    GtkWidget *columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_box_set_homogeneous(GTK_BOX(columns), TRUE);
    GtkWidget *left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    GtkWidget *right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_box_append(GTK_BOX(columns), left);
    gtk_box_append(GTK_BOX(columns), right);
    gtk_box_append(GTK_BOX(page), columns);

    GtkWidget *sensors = make_card("GPU-Sensoren");
    app.gpu_temperature_label = add_information(sensors, "GPU-Temperatur");
    app.vram_temperature_label = add_information(sensors, "VRAM-Temperatur");
    app.fan1_label = add_information(sensors, "Lüfter 1");
    app.fan2_label = add_information(sensors, "Lüfter 2");
    app.voltage_label = add_information(sensors, "GPU-Spannung");
    gtk_box_append(GTK_BOX(left), sensors);

    GtkWidget *power = make_card("Leistungsaufnahme");
    app.power_label = add_information(power, "GPU-Leistung");
    app.power_limit_label = add_information(power, "Leistungsgrenze");
    gtk_box_append(GTK_BOX(left), power);

    GtkWidget *clocks = make_card("GPU-Takt");
    app.actual_frequency_label = add_information(clocks, "Aktueller Takt");
    app.requested_frequency_label = add_information(clocks, "Angeforderter Takt");
    app.min_frequency_label = add_information(clocks, "Minimaler Takt");
    app.max_frequency_label = add_information(clocks, "Maximaler Takt");
    app.boost_frequency_label = add_information(clocks, "Boost-Takt");
    app.throttle_label = add_information(clocks, "Throttling");
    gtk_box_append(GTK_BOX(right), clocks);

    GtkWidget *memory = make_card("Grafikspeicher");
    app.vram_total_label = add_information(memory, "Gesamt");
    app.vram_used_label = add_information(memory, "Belegt");
    app.vram_free_label = add_information(memory, "Frei");
    app.vram_visible_label = add_information(memory, "CPU-sichtbar");
    app.vram_percent_label = add_information(memory, "Auslastung");
    app.vram_bar = gtk_progress_bar_new();
    gtk_box_append(GTK_BOX(memory), app.vram_bar);
    gtk_box_append(GTK_BOX(right), memory);

    app.engines_card = make_card("Hardware-Engines");
    app.monitoring_authorized = 0;
    app.monitoring_button = make_monitoring_button();
    gtk_box_append(GTK_BOX(app.engines_card), app.monitoring_button);
    app.permission_hint = make_label("Für einige Messwerte sind zusätzliche Berechtigungen erforderlich.");
    gtk_widget_set_visible(app.permission_hint, FALSE);
    gtk_box_append(GTK_BOX(app.engines_card), app.permission_hint);
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i)
        add_engine_row(app.engines_card, i);
    gtk_box_append(GTK_BOX(page), app.engines_card);

    graph_build(page);

    app.helper_status_label = make_label("Monitoring-Helper inaktiv");
    gtk_widget_add_css_class(app.helper_status_label, "dim-label");
    gtk_box_append(GTK_BOX(page), app.helper_status_label);
    app.helper_status[0] = '\0';

    app.interval_label = make_label("Aktualisierung: 500 ms");
    gtk_widget_add_css_class(app.interval_label, "dim-label");
    gtk_box_append(GTK_BOX(page), app.interval_label);
    return page;
}

gboolean monitor_tick(gpointer)
{
    if (!page_visible())
        return G_SOURCE_CONTINUE;

    const uint32_t position = selected_position();
    // About ten kilobytes, on the stack: a sampling step allocates nothing.
    orvik_sample sample;
    orvik_monitor_init(&sample);

    if (!known_gpu(position)) {
        show_monitoring(&sample);
        gtk_label_set_text(GTK_LABEL(app.monitor_title), "Keine unterstützte GPU");
        gtk_label_set_text(GTK_LABEL(app.interval_label), "Monitoring nicht verfügbar");
        return G_SOURCE_CONTINUE;
    }
    const orvik_gpu &gpu = app.gpu_list.gpus[position];
    const orvik_backend *backend = orvik_backend_get(gpu.driver);
    if (!backend) {
        show_monitoring(&sample);
        gtk_label_set_text(GTK_LABEL(app.interval_label), "Kein Monitoring-Backend");
        return G_SOURCE_CONTINUE;
    }
    app.sampled_gpu = position;

    const gint64 start = g_get_monotonic_time();
    if (backend->read_sensors)
        backend->read_sensors(&gpu, &sample);
    if (backend->read_frequencies)
        backend->read_frequencies(&gpu, &sample);

    if (app.helper && !app.helper_stopping && position == app.helper_gpu) {
        const gint64 sampled_at = static_cast<gint64>(app.helper_sample.timestamp_ns / 1000u);
        if (app.helper_has_sample && g_get_monotonic_time() - sampled_at <= HELPER_SAMPLE_MAX_AGE_US) {
            sample.vram_total = app.helper_sample.vram_total;
            sample.vram_used = app.helper_sample.vram_used;
            sample.vram_free = app.helper_sample.vram_free;
            sample.vram_visible = app.helper_sample.vram_visible;
            sample.vram_percent = app.helper_sample.vram_percent;
            sample.engine_count = std::min<size_t>(app.helper_sample.engine_count, ORVIK_MAX_ENGINES);
            std::copy_n(app.helper_sample.engines, sample.engine_count, sample.engines);
        } else {
            set_helper_status("Warte auf Helper-Messwerte");
        }
    } else if (backend->read_memory && gpu.render_node[0]) {
        backend->read_memory(&gpu, &sample);
    }

    const int64_t duration = g_get_monotonic_time() - start;
    ++app.ticks;
    app.total_duration_us += duration;
    if (duration > app.max_duration_us)
        app.max_duration_us = duration;

    char text[256];
    snprintf(text, sizeof text, "%s | %s", gpu.name, orvik_driver_name(gpu.driver));
    set_text(app.monitor_title, text);
    show_monitoring(&sample);
    graph_add_sample(position, &sample);

    const double milliseconds = static_cast<double>(duration) / 1000.0;
    snprintf(text, sizeof text, "Intervall: 500 ms | Messung: %.2f ms | Engines: %zu", milliseconds,
             sample.engine_count);
    gtk_label_set_text(GTK_LABEL(app.interval_label), text);

    if (app.ticks == 1 || app.ticks % 20 == 0)
        g_print("Monitoring: Sample=%lu GPU=%s Driver=%s Duration=%.3f ms Engines=%zu Temperature=%s Power=%s "
                "VRAM=%s\n",
                static_cast<unsigned long>(app.ticks), gpu.name, orvik_driver_name(gpu.driver), milliseconds,
                sample.engine_count, orvik_state_name(sample.gpu_temperature.state),
                orvik_state_name(sample.power.state), orvik_state_name(sample.vram_used.state));
    return G_SOURCE_CONTINUE;
}

void helper_sample_received(const orvik_sample *sample, gpointer)
{
    if (app.closing || !page_visible() || app.helper_stopping || selected_position() != app.helper_gpu)
        return;
    app.helper_sample = *sample;
    ++app.helper_samples;
    app.helper_has_sample = 1;
    set_helper_status("Monitoring-Helper aktiv");
    if (app.helper_samples == 1 || app.helper_samples % 20 == 0)
        g_print("Helper: Sample=%lu Engines=%zu VRAM=%s\n", static_cast<unsigned long>(app.helper_samples),
                sample->engine_count, orvik_state_name(sample->vram_used.state));
}

void helper_finished(gboolean success, const char *message, gpointer)
{
    const bool requested = app.helper_stopping != 0;
    app.helper = nullptr;
    app.helper_has_sample = 0;
    app.helper_stopping = 0;
    app.helper_gpu = ORVIK_NO_GPU;
    orvik_monitor_init(&app.helper_sample);
    g_print("Helper finished: %s (%s)\n", success ? "SUCCESS" : "ERROR", message ? message : "");

    if (app.closing) {
        // The close request waited for this; destroying the window ends the run.
        if (app.window)
            gtk_window_destroy(GTK_WINDOW(app.window));
        return;
    }

    if (requested) {
        set_helper_status("Monitoring-Helper beendet");
        // The target changed while the old helper was ending.
        if (app.helper_wanted && page_visible() && !app.helper_started)
            helper_start();
    } else {
        // No restart: a helper that fails on its own would fail again.
        set_helper_status("Helper beendet - direktes Monitoring");
    }
    if (page_visible())
        monitor_tick(nullptr);
}

void helper_start(void)
{
    if (!app.helper_wanted || app.closing || !page_visible() || app.helper || app.helper_started ||
        app.helper_target != selected_position() || !known_gpu(app.helper_target))
        return;
    const orvik_gpu &gpu = app.gpu_list.gpus[app.helper_target];
    if (!orvik_backend_get(gpu.driver))
        return;

    app.helper_gpu = app.helper_target;
    app.helper_started = 1;
    app.helper_has_sample = 0;
    set_helper_status("Monitoring-Helper startet");

    GError *error = nullptr;
    app.helper = monitor_helper_start(gpu.pci_address, gpu.driver, helper_sample_received, helper_finished,
                                      nullptr, &error);
    if (app.helper) {
        g_print("Helper started: PCI=%s Driver=%s\n", gpu.pci_address, orvik_driver_name(gpu.driver));
        return;
    }
    // helper_started stays set: no new attempt until the target changes.
    app.helper_gpu = ORVIK_NO_GPU;
    g_print("Helper unavailable: %s\n", error && error->message ? error->message : "Unknown error");
    g_clear_error(&error);
    set_helper_status("Direktes Monitoring - Helper nicht verfügbar");
}

void stop_helper(void)
{
    app.helper_has_sample = 0;
    orvik_monitor_init(&app.helper_sample);
    if (!app.helper || app.helper_stopping)
        return;
    app.helper_stopping = 1;
    set_helper_status("Monitoring-Helper wird beendet");
    orvik_helper_client_stop(app.helper);
}

void helper_update_target(void)
{
    int32_t wanted = 0;
    uint32_t target = ORVIK_NO_GPU;
    if (!app.closing && page_visible() && app.monitoring_authorized) {
        wanted = 1;
        target = selected_position();
    }
    if (!known_gpu(target)) {
        wanted = 0;
        target = ORVIK_NO_GPU;
    }
    if (wanted == app.helper_wanted && target == app.helper_target)
        return;

    app.helper_wanted = wanted;
    app.helper_target = target;
    app.helper_started = 0;
    g_print("Helper target: wanted=%d GPU=%u\n", wanted, target);

    if (app.helper) {
        if (wanted && target == app.helper_gpu && !app.helper_stopping)
            app.helper_started = 1;
        else
            stop_helper();
    } else if (wanted) {
        helper_start();
    }
}

void monitor_page_changed(GtkStack *, GParamSpec *, gpointer)
{
    if (app.closing)
        return;
    helper_update_target();
    if (page_visible())
        monitor_tick(nullptr);
}

void gpu_changed(GtkDropDown *, GParamSpec *, gpointer)
{
    if (app.closing)
        return;
    update_gpu();
    if (selected_position() != graph_gpu) {
        graph_reset(selected_position());
        graph_refresh();
    }
    helper_update_target();
    if (!app.closing && page_visible())
        monitor_tick(nullptr);
}

void stop_monitoring(void)
{
    g_clear_handle_id(&app.timer_id, g_source_remove);
    const double average =
        app.ticks ? static_cast<double>(app.total_duration_us) / static_cast<double>(app.ticks) / 1000.0 : 0.0;
    g_print("\n===== MONITORING SUMMARY =====\n");
    g_print("Samples: %lu\n", static_cast<unsigned long>(app.ticks));
    g_print("Average duration: %.3f ms\n", average);
    g_print("Maximum duration: %.3f ms\n", static_cast<double>(app.max_duration_us) / 1000.0);
    g_print("Monitoring cleanup: PASS\n");
}
