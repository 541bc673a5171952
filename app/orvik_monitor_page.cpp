// The monitoring page: building it and rendering what the session hands it.
// A tick re-texts values that are inscribed into fixed sizes, moves bars
// and redraws graphs; nothing on it asks GTK to lay the page out again,
// except a row or card that appears or goes.
#include "orvik_monitor_page.h"

#include "orvik_config.h"
#include "orvik_format.h"
#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"
#include "orvik_monitor_auth.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *KEY = "orvik-monitoring-page";
constexpr uint32_t NO_GPU = 0xFFFFFFFFu;

enum class shown_as : uint8_t { number, size, throttle };

// One value row: its caption, where it stands, what it shows, and how the
// line of readings this GPU does not publish names it.
struct value_row {
    const char *caption;
    GtkWidget *orvik_monitor_page::*field;
    uint32_t card;  // orvik_graph_kinds index, or ORVIK_GRAPH_ENGINE_CARD
    shown_as kind;
    orvik_quantity quantity;
    orvik_reading orvik_sample::*reading;
    orvik_size_reading orvik_sample::*size;
    const char *missing_name;
};

// The order of this table is that of ORVIK_VALUE_*.
const value_row ROWS[ORVIK_VALUES] = {
    {N_("GPU temperature"), &orvik_monitor_page::gpu_temperature_label, 0, shown_as::number,
     orvik_quantity::temperature, &orvik_sample::gpu_temperature, nullptr, N_("GPU temperature")},
    {N_("VRAM temperature"), &orvik_monitor_page::vram_temperature_label, 0, shown_as::number,
     orvik_quantity::temperature, &orvik_sample::vram_temperature, nullptr, N_("VRAM temperature")},
    {N_("GPU power"), &orvik_monitor_page::power_label, 2, shown_as::number, orvik_quantity::power,
     &orvik_sample::power, nullptr, N_("GPU power")},
    {N_("Power limit"), &orvik_monitor_page::power_limit_label, 2, shown_as::number, orvik_quantity::power,
     &orvik_sample::power_limit, nullptr, N_("Power limit")},
    {N_("GPU voltage"), &orvik_monitor_page::voltage_label, 2, shown_as::number, orvik_quantity::voltage,
     &orvik_sample::gpu_voltage, nullptr, N_("GPU voltage")},
    {N_("Actual clock"), &orvik_monitor_page::actual_frequency_label, 3, shown_as::number,
     orvik_quantity::frequency, &orvik_sample::actual_frequency, nullptr, N_("GPU clock")},
    {N_("Requested clock"), &orvik_monitor_page::requested_frequency_label, 3, shown_as::number,
     orvik_quantity::frequency, &orvik_sample::requested_frequency, nullptr, N_("GPU clock")},
    {N_("Minimum clock"), &orvik_monitor_page::min_frequency_label, 3, shown_as::number, orvik_quantity::frequency,
     &orvik_sample::min_frequency, nullptr, N_("GPU clock")},
    {N_("Maximum clock"), &orvik_monitor_page::max_frequency_label, 3, shown_as::number, orvik_quantity::frequency,
     &orvik_sample::max_frequency, nullptr, N_("GPU clock")},
    {N_("Boost clock"), &orvik_monitor_page::boost_frequency_label, 3, shown_as::number, orvik_quantity::frequency,
     &orvik_sample::boost_frequency, nullptr, N_("Boost clock")},
    {N_("Throttling"), &orvik_monitor_page::throttle_label, 3, shown_as::throttle, orvik_quantity::percent,
     &orvik_sample::throttle, nullptr, N_("Throttling")},
    {NC_("memory", "Total"), &orvik_monitor_page::vram_total_label, 4, shown_as::size, orvik_quantity::percent,
     nullptr, &orvik_sample::vram_total, N_("Graphics memory")},
    {NC_("memory", "Used"), &orvik_monitor_page::vram_used_label, 4, shown_as::size, orvik_quantity::percent,
     nullptr, &orvik_sample::vram_used, N_("Graphics memory")},
    {NC_("memory", "Free"), &orvik_monitor_page::vram_free_label, 4, shown_as::size, orvik_quantity::percent,
     nullptr, &orvik_sample::vram_free, N_("Graphics memory")},
    {N_("CPU-visible"), &orvik_monitor_page::vram_visible_label, 4, shown_as::size, orvik_quantity::percent,
     nullptr, &orvik_sample::vram_visible, N_("Graphics memory")},
    {N_("Utilization"), &orvik_monitor_page::vram_percent_label, 4, shown_as::number, orvik_quantity::percent,
     &orvik_sample::vram_percent, nullptr, N_("Graphics memory")},
    {N_("Fan 1"), &orvik_monitor_page::fan1_label, 5, shown_as::number, orvik_quantity::fan_speed,
     &orvik_sample::fan1, nullptr, N_("Fan 1")},
    {N_("Fan 2"), &orvik_monitor_page::fan2_label, 5, shown_as::number, orvik_quantity::fan_speed,
     &orvik_sample::fan2, nullptr, N_("Fan 2")},
};

// The graph of each fixed kind and the value whose publication decides
// whether its card shows.
constexpr uint32_t CARD_VALUE[ORVIK_GRAPH_FIXED] = {
    ORVIK_VALUE_GPU_TEMPERATURE, ORVIK_VALUE_VRAM_TEMPERATURE, ORVIK_VALUE_POWER, ORVIK_VALUE_ACTUAL_FREQUENCY,
    ORVIK_VALUE_VRAM_PERCENT,    ORVIK_VALUE_FAN1,             ORVIK_VALUE_FAN2,
};

// The captions are translated when the page is built; the table keeps the
// untranslated texts (C_ marks them for their context).
const char *caption_text(const value_row &row)
{
    if (row.field == &orvik_monitor_page::vram_total_label || row.field == &orvik_monitor_page::vram_used_label ||
        row.field == &orvik_monitor_page::vram_free_label)
        return g_dpgettext2(nullptr, "memory", row.caption);
    return _(row.caption);
}

orvik_state state_of(const value_row &row, const orvik_sample &sample)
{
    return row.size ? (sample.*row.size).state : (sample.*row.reading).state;
}

void format_row(const value_row &row, const orvik_sample &sample, char *text, size_t size)
{
    switch (row.kind) {
    case shown_as::number:
        orvik_format_reading(row.quantity, sample.*row.reading, text, size);
        return;
    case shown_as::size:
        orvik_format_size_reading(sample.*row.size, text, size);
        return;
    case shown_as::throttle:
        orvik_format_throttle(sample.*row.reading, text, size);
        return;
    }
}

// A bar shows a valid percentage from 0 to 100; anything else hides it.
void show_bar(GtkWidget *bar, const orvik_reading &reading)
{
    const bool drawable = reading.state == ORVIK_STATE_VALID && std::isfinite(reading.value) &&
                          reading.value >= 0.0 && reading.value <= 100.0;
    const double fraction = drawable ? reading.value / 100.0 : 0.0;
    if (gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)) != fraction)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
    // Hidden keeps its room: a bar that comes and goes does not move the rows.
    gtk_widget_set_opacity(bar, drawable ? 1.0 : 0.0);
}

// The names share one width (a size group), so that the bars line up.
void add_engine_row(orvik_monitor_page *page, size_t index)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *name = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(name), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(name), 8);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 16);
    gtk_widget_add_css_class(name, "orvik-caption");
    gtk_size_group_add_widget(page->engine_name_widths, name);
    GtkWidget *bar = gtk_progress_bar_new();
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    GtkWidget *value = orvik_make_value();
    gtk_widget_set_hexpand(value, FALSE);
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(value), 7);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(value), 12);
    gtk_inscription_set_xalign(GTK_INSCRIPTION(value), 1.0f);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, nullptr, -1);
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), bar);
    gtk_box_append(GTK_BOX(row), value);
    gtk_box_append(GTK_BOX(page->engines_box), row);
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

void set_row_shown(GtkWidget *row, bool shown)
{
    if (gtk_widget_get_visible(row) != shown)
        gtk_widget_set_visible(row, shown);
}

// Rows and cards of what this GPU does not publish go; one line names it.
void apply_published(orvik_monitor_page *page)
{
    GString *missing = g_string_new(nullptr);
    const char *named[ORVIK_VALUES] = {};
    size_t names = 0;
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        const bool gone = page->published[v] == orvik_published::no;
        set_row_shown(page->value_rows[v], !gone);
        if (!gone)
            continue;
        bool said = false;
        for (size_t n = 0; n < names && !said; ++n)
            said = strcmp(named[n], ROWS[v].missing_name) == 0;
        if (said)
            continue;
        named[names++] = ROWS[v].missing_name;
        if (missing->len > 0)
            g_string_append(missing, _(", "));
        g_string_append(missing, _(ROWS[v].missing_name));
    }
    set_row_shown(page->vram_bar, page->published[ORVIK_VALUE_VRAM_PERCENT] != orvik_published::no);
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        orvik_graph_panel_set_card_shown(page->graphs, i, page->published[CARD_VALUE[i]] != orvik_published::no);

    if (missing->len > 0) {
        g_autofree char *line = g_strdup_printf(_("This GPU does not publish: %s."), missing->str);
        if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->missing_label)), line) != 0)
            gtk_label_set_text(GTK_LABEL(page->missing_label), line);
    }
    set_row_shown(page->missing_label, missing->len > 0);
    g_string_free(missing, TRUE);
}

void forget_published(orvik_monitor_page *page)
{
    for (orvik_published &published : page->published)
        published = orvik_published::unknown;
    page->ticks_for_gpu = 0;
    apply_published(page);
}

void show_frame(const orvik_monitor_frame *frame, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    if (frame->position != page->gpu) {
        page->gpu = frame->position;
        forget_published(page);
    }
    orvik_monitor_page_show_sample(page->root, frame->sample);
    switch (frame->outcome) {
    case orvik_monitor_outcome::no_gpu:
        orvik_set_value_text(page->title, _("No supported GPU"));
        orvik_set_value(page->interval_label, _("Monitoring not available"));
        return;
    case orvik_monitor_outcome::no_backend:
        orvik_set_value(page->interval_label, _("No monitoring backend"));
        return;
    case orvik_monitor_outcome::sampled:
        break;
    }
    // Which readings this GPU publishes, decided over its first ticks.
    if (page->ticks_for_gpu < 255)
        ++page->ticks_for_gpu;
    bool changed = false;
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        const orvik_published now =
            orvik_monitor_published(page->published[v], state_of(ROWS[v], *frame->sample), page->ticks_for_gpu);
        changed = changed || now != page->published[v];
        page->published[v] = now;
    }
    if (changed)
        apply_published(page);

    char text[256];
    snprintf(text, sizeof text, "%s | %s", frame->gpu->name, orvik_driver_name(frame->gpu->driver));
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->title)), text) != 0)
        orvik_set_value_text(page->title, text);
    orvik_graph_panel_add_sample(page->graphs, frame->position, frame->sample);
    snprintf(text, sizeof text, _("Interval: 500 ms | Reading: %.2f ms | Engines: %zu"), frame->milliseconds,
             frame->sample->engine_count);
    orvik_set_value(page->interval_label, text);
}

void show_status(const char *text, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->helper_status_label)), text) != 0)
        orvik_set_value_text(page->helper_status_label, text);
}

void helper_ended(gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    if (page->ended)
        page->ended(page->ended_data);
}

// The helper failed: say why, where the user looks, and offer to switch
// hardware monitoring on again. The values read directly stay.
void helper_failed(const char *reason, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    g_autofree char *text = g_strdup_printf(_("Hardware monitoring stopped: %s"), reason);
    gtk_label_set_text(GTK_LABEL(page->banner_label), text);
    gtk_widget_set_visible(page->banner, TRUE);
    orvik_monitor_auth_switch_off(page->monitoring_button);
}

void banner_response(GtkInfoBar *banner, int, gpointer)
{
    gtk_widget_set_visible(GTK_WIDGET(banner), FALSE);
}

void authorization_changed(bool authorized, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    // A new attempt: the old failure no longer stands.
    if (authorized)
        gtk_widget_set_visible(page->banner, FALSE);
    orvik_monitor_session_set_authorized(page->session, authorized);
}

void destroy(gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    orvik_monitor_session_free(page->session);
    g_clear_object(&page->engine_name_widths);
    g_free(page);
}

}  // namespace

orvik_published orvik_monitor_published(orvik_published before, orvik_state state, uint32_t ticks)
{
    switch (state) {
    case ORVIK_STATE_VALID:
    case ORVIK_STATE_PERMISSION_DENIED:
    case ORVIK_STATE_ERROR:
        // Worth showing: a value, or a failure the user should see.
        return orvik_published::yes;
    case ORVIK_STATE_UNSUPPORTED:
        return before == orvik_published::yes ? before : orvik_published::no;
    default:
        // A reading that needs two samples (power from an energy counter)
        // has one tick's grace; after that, never there means not published.
        if (before != orvik_published::unknown)
            return before;
        return ticks >= 2 ? orvik_published::no : orvik_published::unknown;
    }
}

GtkWidget *orvik_monitor_page_new(const orvik_gpu_list *gpus)
{
    auto *page = g_new0(orvik_monitor_page, 1);
    page->gpu = NO_GPU;
    GtkWidget *root = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    page->root = root;
    orvik_page_state_attach(root, KEY, page, destroy);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(content, 18);
    gtk_widget_set_margin_bottom(content, 18);
    gtk_widget_set_margin_start(content, 18);
    gtk_widget_set_margin_end(content, 18);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(root), content);

    // The head: which GPU, the hardware-monitoring switch and the range of
    // the graphs; one below the other where they do not fit side by side.
    GtkWidget *head = orvik_columns_new(340, 12, 8);
    page->title = orvik_make_label("—");
    gtk_label_set_selectable(GTK_LABEL(page->title), FALSE);
    gtk_widget_add_css_class(page->title, "gpu-title");
    gtk_widget_set_valign(page->title, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(head), page->title);
    // The button and the range side by side, one below the other in a
    // narrow window.
    GtkWidget *controls = orvik_columns_new(150, 12, 8);
    gtk_widget_set_valign(controls, GTK_ALIGN_CENTER);
    page->monitoring_button = orvik_monitor_auth_new(authorization_changed, page);
    gtk_widget_set_halign(page->monitoring_button, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(controls), page->monitoring_button);
    page->graphs = orvik_graph_panel_new();
    orvik_graph_panel *panel = orvik_graph_panel_of(page->graphs);
    gtk_widget_set_halign(panel->range_selector, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(controls), panel->range_selector);
    gtk_box_append(GTK_BOX(head), controls);
    gtk_box_append(GTK_BOX(content), head);

    page->banner = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(page->banner), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(page->banner), TRUE);
    page->banner_label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(page->banner_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(page->banner_label), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(page->banner_label), TRUE);
    gtk_widget_set_hexpand(page->banner_label, TRUE);
    gtk_info_bar_add_child(GTK_INFO_BAR(page->banner), page->banner_label);
    g_signal_connect(page->banner, "response", G_CALLBACK(banner_response), nullptr);
    gtk_widget_set_visible(page->banner, FALSE);
    gtk_box_append(GTK_BOX(content), page->banner);

    page->missing_label = orvik_make_label("");
    gtk_label_set_selectable(GTK_LABEL(page->missing_label), FALSE);
    gtk_widget_add_css_class(page->missing_label, "orvik-caption");
    gtk_widget_set_visible(page->missing_label, FALSE);
    gtk_box_append(GTK_BOX(content), page->missing_label);

    gtk_box_append(GTK_BOX(content), page->graphs);

    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        const value_row &row = ROWS[v];
        GtkWidget *details = panel->fixed[row.card].details;
        GtkWidget *value = orvik_add_value(details, caption_text(row));
        page->values[v] = value;
        page->*row.field = value;
        page->value_rows[v] = gtk_widget_get_parent(value);
    }
    page->vram_bar = gtk_progress_bar_new();
    gtk_widget_set_valign(page->vram_bar, GTK_ALIGN_CENTER);
    gtk_widget_set_opacity(page->vram_bar, 0.0);
    gtk_box_append(GTK_BOX(panel->fixed[4].details), page->vram_bar);

    page->engines_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    page->permission_hint = orvik_make_label(_("Some readings need additional permissions."));
    gtk_label_set_selectable(GTK_LABEL(page->permission_hint), FALSE);
    gtk_widget_set_visible(page->permission_hint, FALSE);
    gtk_box_append(GTK_BOX(page->engines_box), page->permission_hint);
    // The engine names share one width, so that the bars line up.
    page->engine_name_widths = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    // Above the engine graph's values, the full width of its card.
    gtk_box_insert_child_after(GTK_BOX(panel->engine.card), page->engines_box, panel->engine.details);

    GtkWidget *footer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    page->helper_status_label = orvik_make_label(_("Monitoring helper inactive"));
    gtk_label_set_selectable(GTK_LABEL(page->helper_status_label), FALSE);
    gtk_widget_add_css_class(page->helper_status_label, "orvik-caption");
    gtk_box_append(GTK_BOX(footer), page->helper_status_label);
    page->interval_label = orvik_make_value();
    gtk_widget_remove_css_class(page->interval_label, "data-value");
    gtk_widget_add_css_class(page->interval_label, "orvik-caption");
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(page->interval_label), 20);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(page->interval_label), 60);
    orvik_set_value(page->interval_label, _("Update interval: 500 ms"));
    gtk_box_append(GTK_BOX(footer), page->interval_label);
    gtk_box_append(GTK_BOX(content), footer);

    const orvik_monitor_callbacks callbacks = {show_frame, show_status, helper_ended, helper_failed};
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
    if (position != page->gpu) {
        page->gpu = position;
        forget_published(page);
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
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        char text[ORVIK_FORMAT_SIZE];
        format_row(ROWS[v], *sample, text, sizeof text);
        orvik_set_value(page->values[v], text);
    }
    show_bar(page->vram_bar, sample->vram_percent);

    const size_t count = sample->engine_count < ORVIK_MAX_ENGINES ? sample->engine_count : ORVIK_MAX_ENGINES;
    bool denied = false;
    for (size_t i = 0; i < count; ++i)
        denied = denied || sample->engines[i].busy.state == ORVIK_STATE_PERMISSION_DENIED;
    set_row_shown(page->permission_hint, denied);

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
        set_row_shown(page->engine_rows[i], visible);
        if (!visible)
            continue;
        const orvik_engine &engine = sample->engines[i];
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_reading(orvik_quantity::percent, engine.busy, text, sizeof text);
        orvik_set_value(page->engine_values[i], text);
        show_bar(page->engine_bars[i], engine.busy);
    }
}
