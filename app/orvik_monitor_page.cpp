// The monitoring page: building it and rendering what the session hands it.
// A tick re-texts values that are inscribed into fixed sizes, moves bars
// and redraws graphs; nothing on it asks GTK to lay the page out again,
// except a row or card that appears or goes.
#include "orvik_monitor_page.h"

#include "orvik_asleep_card.h"

#include "orvik_info_pages.h"

#include "orvik_config.h"
#include "orvik_engine_load.h"
#include "orvik_format.h"
#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"
#include "orvik_gt_texts.h"
#include "orvik_monitor_auth.h"
#include "orvik_monitor_failure.h"
#include "orvik_monitor_paths.h"
#include "orvik_vf_section.h"
#include "orvik_sensor_rows.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *KEY = "orvik-monitoring-page";
constexpr uint32_t NO_GPU = 0xFFFFFFFFu;

enum class shown_as : uint8_t { number, size, throttle, reasons };

// One value row: its caption, where it stands, what it shows, and how the
// line of readings this GPU does not publish names it (null: never named,
// as a GT the GPU does not have). The rows of one name are named once no
// row of it is left.
struct value_row {
    // Null for the rows of a GT, captioned by its title (gt_caption).
    const char *caption;
    GtkWidget *orvik_monitor_page::*field;
    uint32_t card;  // orvik_graph_kinds index, or ORVIK_GRAPH_ENGINE_CARD
    shown_as kind;
    orvik_quantity quantity;
    orvik_reading orvik_sample::*reading;
    orvik_size_reading orvik_sample::*size;
    const char *missing_name;
    // A reading of GT `gt` instead of the sample's.
    orvik_reading orvik_gt::*gt_reading;
    uint32_t gt;
};

using pg = orvik_monitor_page;
using smp = orvik_sample;
constexpr orvik_quantity MHZ = orvik_quantity::frequency;

// The order of this table is that of ORVIK_VALUE_*.
const value_row ROWS[ORVIK_VALUES] = {
    {N_("GPU temperature"), &pg::gpu_temperature_label, 0, shown_as::number, orvik_quantity::temperature,
     &smp::gpu_temperature, nullptr, N_("GPU temperature"), nullptr, 0},
    {N_("VRAM temperature"), &pg::vram_temperature_label, 1, shown_as::number, orvik_quantity::temperature,
     &smp::vram_temperature, nullptr, N_("VRAM temperature"), nullptr, 0},
    // The CPU's, beside an integrated GPU: named so, and never missed on a
    // card that has no CPU package of its own.
    {N_("CPU package temperature"), &pg::package_temperature_label, 0, shown_as::number,
     orvik_quantity::temperature, &smp::package_temperature, nullptr, nullptr, nullptr, 0},
    {N_("GPU power"), &pg::power_label, 2, shown_as::number, orvik_quantity::power, &smp::power, nullptr,
     N_("GPU power"), nullptr, 0},
    // Short captions below the title that names the reading in full: they
    // leave a state word room in a narrow window.
    {N_("GPU (RAPL)"), &pg::rapl_gpu_power_label, 2, shown_as::number, orvik_quantity::power,
     &smp::rapl_gpu_power, nullptr, N_("GPU power"), nullptr, 0},
    {N_("CPU package"), &pg::package_power_label, 2, shown_as::number, orvik_quantity::power,
     &smp::rapl_package_power, nullptr, nullptr, nullptr, 0},
    {N_("Power limit"), &pg::power_limit_label, 2, shown_as::number, orvik_quantity::power,
     &smp::power_limit, nullptr, N_("Power limit"), nullptr, 0},
    {N_("GPU voltage"), &pg::voltage_label, 2, shown_as::number, orvik_quantity::voltage, &smp::gpu_voltage,
     nullptr, N_("GPU voltage"), nullptr, 0},
    {N_("Actual clock"), &pg::actual_frequency_label, 3, shown_as::number, MHZ, &smp::actual_frequency,
     nullptr, N_("GPU clock"), nullptr, 0},
    {N_("Requested clock"), &pg::requested_frequency_label, 3, shown_as::number, MHZ,
     &smp::requested_frequency, nullptr, N_("GPU clock"), nullptr, 0},
    {N_("Minimum clock"), &pg::min_frequency_label, 3, shown_as::number, MHZ, &smp::min_frequency, nullptr,
     N_("GPU clock"), nullptr, 0},
    {N_("Maximum clock"), &pg::max_frequency_label, 3, shown_as::number, MHZ, &smp::max_frequency, nullptr,
     N_("GPU clock"), nullptr, 0},
    {N_("Boost clock"), &pg::boost_frequency_label, 3, shown_as::number, MHZ, &smp::boost_frequency,
     nullptr, N_("Boost clock"), nullptr, 0},
    {N_("Throttling"), &pg::throttle_label, 3, shown_as::throttle, orvik_quantity::percent, &smp::throttle,
     nullptr, N_("Throttling"), nullptr, 0},
    {N_("Throttle reasons"), &pg::throttle_reasons_label, 3, shown_as::reasons, orvik_quantity::percent, nullptr,
     nullptr, N_("Throttling"), nullptr, 0},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr, &orvik_gt::actual_frequency, 1},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr,
     &orvik_gt::requested_frequency, 1},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr, &orvik_gt::actual_frequency, 2},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr,
     &orvik_gt::requested_frequency, 2},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr, &orvik_gt::actual_frequency, 3},
    {nullptr, nullptr, 3, shown_as::number, MHZ, nullptr, nullptr, nullptr,
     &orvik_gt::requested_frequency, 3},
    {NC_("memory", "Total"), &pg::vram_total_label, 4, shown_as::size, orvik_quantity::percent, nullptr,
     &smp::vram_total, N_("Graphics memory"), nullptr, 0},
    {NC_("memory", "Used"), &pg::vram_used_label, 4, shown_as::size, orvik_quantity::percent, nullptr,
     &smp::vram_used, N_("Graphics memory"), nullptr, 0},
    {NC_("memory", "Free"), &pg::vram_free_label, 4, shown_as::size, orvik_quantity::percent, nullptr,
     &smp::vram_free, N_("Graphics memory"), nullptr, 0},
    {N_("CPU-visible"), &pg::vram_visible_label, 4, shown_as::size, orvik_quantity::percent, nullptr,
     &smp::vram_visible, N_("Graphics memory"), nullptr, 0},
    {N_("Utilization"), &pg::vram_percent_label, 4, shown_as::number, orvik_quantity::percent,
     &smp::vram_percent, nullptr, N_("Graphics memory"), nullptr, 0},
    {N_("Fan 1"), &pg::fan1_label, 5, shown_as::number, orvik_quantity::fan_speed, &smp::fan1, nullptr,
     N_("Fan 1"), nullptr, 0},
    {N_("Fan 2"), &pg::fan2_label, 6, shown_as::number, orvik_quantity::fan_speed, &smp::fan2, nullptr,
     N_("Fan 2"), nullptr, 0},
    {nullptr, nullptr, 7, shown_as::number, orvik_quantity::percent, nullptr, nullptr, N_("GT idle"),
     &orvik_gt::idle, 0},
    {nullptr, nullptr, 7, shown_as::number, orvik_quantity::percent, nullptr, nullptr, N_("GT idle"),
     &orvik_gt::idle, 1},
    {nullptr, nullptr, 7, shown_as::number, orvik_quantity::percent, nullptr, nullptr, N_("GT idle"),
     &orvik_gt::idle, 2},
    {nullptr, nullptr, 7, shown_as::number, orvik_quantity::percent, nullptr, nullptr, N_("GT idle"),
     &orvik_gt::idle, 3},
};

// The value row of each graph reading (orvik_graph_kinds), whose
// publication decides whether its graph offers it.
constexpr uint32_t KIND_VALUE[ORVIK_GRAPH_KINDS] = {
    ORVIK_VALUE_GPU_TEMPERATURE,     ORVIK_VALUE_VRAM_TEMPERATURE, ORVIK_VALUE_POWER,
    ORVIK_VALUE_ACTUAL_FREQUENCY,    ORVIK_VALUE_VRAM_PERCENT,     ORVIK_VALUE_FAN1,
    ORVIK_VALUE_FAN2,                ORVIK_VALUE_GT0_IDLE,         ORVIK_VALUE_PACKAGE_TEMPERATURE,
    ORVIK_VALUE_RAPL_GPU_POWER,      ORVIK_VALUE_PACKAGE_POWER,    ORVIK_VALUE_GT1_IDLE,
    ORVIK_VALUE_GT2_IDLE,            ORVIK_VALUE_GT3_IDLE,
};

size_t gt_count(const orvik_sample &sample)
{
    return sample.gt_count < ORVIK_MAX_GTS ? sample.gt_count : ORVIK_MAX_GTS;
}

// A GT the GPU does not have publishes nothing.
orvik_reading reading_of(const value_row &row, const orvik_sample &sample)
{
    if (row.gt_reading)
        return row.gt < gt_count(sample) ? sample.gts[row.gt].*row.gt_reading
                                          : orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    return sample.*row.reading;
}

// The captions are translated when the page is built; the table keeps the
// untranslated texts (C_ marks them for their context). A GT's rows are
// captioned once its title is known.
const char *caption_text(const value_row &row)
{
    if (row.field == &orvik_monitor_page::vram_total_label || row.field == &orvik_monitor_page::vram_used_label ||
        row.field == &orvik_monitor_page::vram_free_label)
        return g_dpgettext2(nullptr, "memory", row.caption);
    // A GT's clocks stand under its title, captioned as the first GT's.
    if (row.gt_reading == &orvik_gt::actual_frequency)
        return _(ROWS[ORVIK_VALUE_ACTUAL_FREQUENCY].caption);
    if (row.gt_reading == &orvik_gt::requested_frequency)
        return _(ROWS[ORVIK_VALUE_REQUESTED_FREQUENCY].caption);
    return row.gt_reading ? "" : _(row.caption);
}

// "Render GT idle".
void gt_caption(const char *title, char *text, size_t size)
{
    // TRANSLATORS: %s is a GT's title ("Render GT"): the share of the time it slept.
    g_snprintf(text, size, _("%s idle"), title);
}

orvik_state state_of(const value_row &row, const orvik_sample &sample)
{
    if (row.kind == shown_as::reasons)
        return gt_count(sample) > 0 ? sample.gts[0].throttle_reasons.state : ORVIK_STATE_UNSUPPORTED;
    return row.size ? (sample.*row.size).state : reading_of(row, sample).state;
}

void format_row(const value_row &row, const orvik_sample &sample, char *text, size_t size)
{
    switch (row.kind) {
    case shown_as::number:
        if (row.reading == &orvik_sample::actual_frequency || row.gt_reading == &orvik_gt::actual_frequency)
            orvik_format_actual_clock(reading_of(row, sample), text, size);
        else
            orvik_format_reading(row.quantity, reading_of(row, sample), text, size);
        return;
    case shown_as::size:
        orvik_format_size_reading(sample.*row.size, text, size);
        return;
    case shown_as::throttle:
        orvik_format_throttle(sample.*row.reading, text, size);
        return;
    case shown_as::reasons: {
        const orvik_state state = state_of(row, sample);
        if (state != ORVIK_STATE_VALID)
            g_strlcpy(text, orvik_state_text(state), size);
        else if (orvik_throttle_reasons_text(&sample.gts[0].throttle_reasons, text, size) == 0)
            // TRANSLATORS: no throttle reason holds the clock down.
            g_strlcpy(text, C_("reasons", "None"), size);
        return;
    }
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

// A name cut short shows itself whole above the kernel's name.
gboolean engine_tooltip(GtkWidget *name, int, int, gboolean, GtkTooltip *tooltip, gpointer)
{
    if (!pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(name))))
        return FALSE;
    const char *kernel = gtk_widget_get_tooltip_text(name);
    g_autofree char *text = g_strdup_printf("%s%s%s", gtk_label_get_text(GTK_LABEL(name)), kernel ? "\n" : "",
                                            kernel ? kernel : "");
    gtk_tooltip_set_text(tooltip, text);
    return TRUE;
}

// The names share one width (a size group), so that the bars line up.
// The bar gives way first: at 500 px the longest name, "Video-Verbesserung
// (Medien-GT)", keeps its room beside a short bar and its load.
void add_engine_row(orvik_monitor_page *page, size_t index)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget *name = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(name), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(name), 8);
    // Room for a class and its GT: "Video-Verbesserung (Medien-GT)".
    gtk_label_set_max_width_chars(GTK_LABEL(name), 30);
    g_signal_connect(name, "query-tooltip", G_CALLBACK(engine_tooltip), nullptr);
    gtk_widget_add_css_class(name, "orvik-caption");
    gtk_size_group_add_widget(page->engine_name_widths, name);
    GtkWidget *bar = gtk_progress_bar_new();
    gtk_widget_add_css_class(bar, "orvik-engine-bar");
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    GtkWidget *value = orvik_make_value();
    gtk_widget_set_hexpand(value, FALSE);
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(value), 7);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(value), 7);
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

// The engines in the order their rows list them: by class in the fixed
// order of the classes, then by GT and number.
void order_engines(const orvik_sample *sample, size_t count, char (*names)[sizeof orvik_engine::name],
                   const char **pointers, uint32_t *order)
{
    for (size_t i = 0; i < count; ++i) {
        g_strlcpy(names[i], sample->engines[i].name, sizeof names[i]);
        pointers[i] = names[i];
    }
    orvik_engine_order(pointers, count, order);
}

// The length of the start of labels[index] that no other label starts
// with, in whole characters: "Video enhance 1" for "Video enhance 1 (Media
// GT)" beside "Video enhance 2 (Media GT)".
size_t distinct_start(const char (*labels)[ORVIK_GRAPH_LABEL_SIZE], size_t count, size_t index)
{
    const char *label = labels[index];
    const size_t length = strlen(label);
    size_t needed = 0;
    for (size_t other = 0; other < count; ++other) {
        size_t common = 0;
        while (other != index && label[common] && label[common] == labels[other][common])
            ++common;
        needed = std::max(needed, other == index ? 0 : common + 1);
    }
    needed = std::min(needed, length);
    while (needed < length && (static_cast<unsigned char>(label[needed]) & 0xC0) == 0x80)
        ++needed;
    return needed;
}

// A name is cut at its end only after what tells it from the other rows:
// two rows never read the same.
void keep_names_apart(orvik_monitor_page *page, const char (*labels)[ORVIK_GRAPH_LABEL_SIZE], size_t count)
{
    int least = 0;
    for (size_t r = 0; r < count; ++r) {
        const size_t start = distinct_start(labels, count, r);
        std::string shown(labels[r], start);
        if (start < strlen(labels[r]))
            shown += "\u2026";
        least = std::max(least, orvik_text_width(page->engine_names[r], shown.c_str()) + 1);
    }
    // The names share their width: one request serves them all.
    for (GtkWidget *name : page->engine_names)
        if (name)
            gtk_widget_set_size_request(name, least, -1);
}

// Readable engine names, the kernel's name as the tooltip; row r shows
// engine order[r]. Named again only when the engines change.
void name_engines(orvik_monitor_page *page, const orvik_sample *sample, size_t count, const uint32_t *order)
{
    bool same = count == page->named_engines;
    for (size_t r = 0; r < count && same; ++r) {
        const char *shown = gtk_widget_get_tooltip_text(page->engine_names[r]);
        same = shown && strncmp(shown, sample->engines[order[r]].name, sizeof sample->engines[0].name) == 0;
    }
    if (same)
        return;
    char names[ORVIK_MAX_ENGINES][sizeof sample->engines[0].name];
    const char *pointers[ORVIK_MAX_ENGINES];
    for (size_t i = 0; i < count; ++i) {
        g_strlcpy(names[i], sample->engines[i].name, sizeof names[i]);
        pointers[i] = names[i];
    }
    char labels[ORVIK_MAX_ENGINES][ORVIK_GRAPH_LABEL_SIZE];
    for (size_t r = 0; r < count; ++r) {
        orvik_graph_engine_label(pointers, count, order[r], sample->gts, gt_count(*sample), labels[r],
                                 sizeof labels[r]);
        orvik_set_value_text(page->engine_names[r], labels[r]);
        gtk_widget_set_tooltip_text(page->engine_names[r], names[order[r]]);
    }
    keep_names_apart(page, labels, count);
    page->named_engines = count;
}

void set_row_shown(GtkWidget *row, bool shown);

// Captions the rows and clock groups of the GTs whose role or number
// changed; true when any did. The groups are headed by their GT's title
// where there is more than one GT.
bool title_gts(orvik_monitor_page *page, const orvik_sample &sample)
{
    bool changed = false;
    for (uint32_t gt = 0; gt < ORVIK_MAX_GTS; ++gt)
        set_row_shown(page->clock_headings[gt], gt_count(sample) > 1 && gt < gt_count(sample));
    for (uint32_t gt = 0; gt < gt_count(sample); ++gt) {
        const orvik_gt &now = sample.gts[gt];
        if (page->gt_titled[gt] && page->gt_roles[gt] == now.role && page->gt_ids[gt] == now.id &&
            page->gt_tiles[gt] == now.tile)
            continue;
        page->gt_titled[gt] = true;
        page->gt_roles[gt] = now.role;
        page->gt_ids[gt] = now.id;
        page->gt_tiles[gt] = now.tile;
        changed = true;
        char title[64];
        orvik_gt_title_among(sample.gts, gt_count(sample), gt, title, sizeof title);
        gtk_label_set_text(GTK_LABEL(page->clock_headings[gt]), title);
        for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
            if (ROWS[v].gt_reading != &orvik_gt::idle || ROWS[v].gt != gt)
                continue;
            char caption[128];
            gt_caption(title, caption, sizeof caption);
            gtk_label_set_text(GTK_LABEL(page->captions[v]), caption);
        }
    }
    return changed;
}

void set_row_shown(GtkWidget *row, bool shown)
{
    if (gtk_widget_get_visible(row) != shown)
        gtk_widget_set_visible(row, shown);
}

bool same_name(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

void show_rows(orvik_monitor_page *page);

// Each graph offers the readings this GPU publishes; the GT idle graph
// names them by the GTs' titles, as their rows are captioned.
void offer_graphs(orvik_monitor_page *page)
{
    orvik_graph_panel *panel = orvik_graph_panel_of(page->graphs);
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i) {
        const orvik_graph_card &card = panel->fixed[i];
        uint32_t offered = 0;
        char titles[ORVIK_GRAPH_CHOICES][64] = {};
        const char *title_of[ORVIK_GRAPH_CHOICES] = {};
        for (uint32_t s = 0; s < card.kind_count; ++s) {
            const uint32_t v = KIND_VALUE[card.kinds[s]];
            if (page->published[v] != orvik_published::no)
                offered |= 1u << s;
            if (ROWS[v].gt_reading && page->gt_titled[ROWS[v].gt]) {
                g_strlcpy(titles[s], gtk_label_get_text(GTK_LABEL(page->captions[v])), sizeof titles[s]);
                title_of[s] = titles[s];
            }
        }
        orvik_graph_panel_offer(page->graphs, i, offered, title_of);
    }
    show_rows(page);
}

// A value row comes or goes; a hidden caption leaves the captions' common
// width (a size group measures its hidden members too), so that a long
// caption of a reading this GPU lacks does not push the values aside.
void set_value_row_shown(orvik_monitor_page *page, uint32_t v, bool shown)
{
    GtkWidget *row = page->value_rows[v];
    if (gtk_widget_get_visible(row) == shown)
        return;
    gtk_widget_set_visible(row, shown);
    GtkWidget *caption = page->captions[v];
    auto *captions = static_cast<GtkSizeGroup *>(
        g_object_get_data(G_OBJECT(gtk_widget_get_parent(gtk_widget_get_parent(caption))), "orvik-captions"));
    if (!captions)
        return;
    if (shown)
        gtk_size_group_add_widget(captions, caption);
    else
        gtk_size_group_remove_widget(captions, caption);
}

// Readings only a card of its own has: an integrated GPU is not said to
// lack them.
bool card_only(const char *missing_name)
{
    static const char *const names[] = {N_("VRAM temperature"), N_("Graphics memory"), N_("Fan 1"),
                                        N_("Fan 2"),            N_("Power limit"),     N_("GPU voltage")};
    for (const char *name : names)
        if (same_name(name, missing_name))
            return true;
    return false;
}

// The value row of the reading its card's head shows: the row would only
// repeat it. Kept for readers of the page, shown while the card shows
// another reading.
bool in_head(orvik_monitor_page *page, uint32_t v)
{
    if (ROWS[v].card >= ORVIK_GRAPH_FIXED)
        return false;
    return orvik_monitor_kind_value(orvik_graph_panel_shown_kind(page->graphs, ROWS[v].card)) == v;
}

// The rows of what this GPU publishes, but for the readings in the heads.
void show_rows(orvik_monitor_page *page)
{
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v)
        set_value_row_shown(page, v, page->published[v] != orvik_published::no && !in_head(page, v));
}

// Rows and cards of what this GPU does not publish go; one line names it,
// whole.
void apply_published(orvik_monitor_page *page)
{
    GString *missing = g_string_new(nullptr);
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        const char *name = ROWS[v].missing_name;
        bool first = name != nullptr, all_gone = true;
        for (uint32_t w = 0; w < ORVIK_VALUES && first && all_gone; ++w) {
            if (!same_name(ROWS[w].missing_name, name))
                continue;
            first = w >= v;
            all_gone = page->published[w] == orvik_published::no;
        }
        if (!first || !all_gone || (page->integrated && card_only(name)))
            continue;
        if (missing->len > 0)
            g_string_append(missing, _(", "));
        g_string_append(missing, _(name));
    }
    set_row_shown(page->vram_bar, page->published[ORVIK_VALUE_VRAM_PERCENT] != orvik_published::no);
    offer_graphs(page);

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

// The readings of a sleeping GPU are the last ones read, greyed: the
// graphs, sensor rows and SR-IOV section stay as they were.
void set_asleep(orvik_monitor_page *page, bool asleep)
{
    if (page->asleep == asleep)
        return;
    page->asleep = asleep;
    gtk_widget_set_visible(page->asleep_box, asleep);
    // Insensitive greys the theme's colours; the values' own colours (a
    // temperature's orange) fade with the opacity.
    for (GtkWidget *readings : {page->graphs, page->sensors, page->vf_section}) {
        gtk_widget_set_sensitive(readings, !asleep);
        gtk_widget_set_opacity(readings, asleep ? 0.6 : 1.0);
    }
}

void show_asleep(orvik_monitor_page *page, const orvik_monitor_frame *frame)
{
    // Another GPU's readings are not this one's: they go.
    if (page->last_read_gpu != frame->position) {
        orvik_monitor_page_show_sample(page->root, frame->sample);
        orvik_vf_section_show(page->vf_section, frame->gpu, frame->sample);
        page->last_read_gpu = NO_GPU;
        page->last_read[0] = '\0';
    }
    set_asleep(page, true);
    char text[256];
    orvik_asleep_title(frame->asleep_seconds, frame->runtime_pm, text, sizeof text);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->asleep_label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(page->asleep_label), text);
    if (page->last_read[0])
        snprintf(text, sizeof text, _("The readings below are from %s. Reading the card wakes it."), page->last_read);
    else
        snprintf(text, sizeof text, "%s", _("Nothing has been read from this card yet. Reading it wakes it."));
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->asleep_readings_label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(page->asleep_readings_label), text);
    snprintf(text, sizeof text, "%s | %s", frame->gpu->name, orvik_driver_name(frame->gpu->driver));
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->title)), text) != 0)
        orvik_set_value_text(page->title, text);
    orvik_set_value(page->interval_label, _("Interval: 500 ms | Nothing read: the card sleeps"));
}

void show_frame(const orvik_monitor_frame *frame, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    const bool integrated = frame->gpu && strcmp(frame->gpu->pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) == 0;
    if (frame->position != page->gpu || integrated != page->integrated) {
        page->gpu = frame->position;
        page->integrated = integrated;
        forget_published(page);
    }
    if (frame->outcome == orvik_monitor_outcome::asleep) {
        show_asleep(page, frame);
        return;
    }
    set_asleep(page, false);
    orvik_monitor_page_show_sample(page->root, frame->sample);
    orvik_vf_section_show(page->vf_section, frame->outcome == orvik_monitor_outcome::no_gpu ? nullptr : frame->gpu,
                          frame->sample);
    if (frame->outcome == orvik_monitor_outcome::sampled) {
        page->last_read_gpu = frame->position;
        g_autoptr(GDateTime) now = g_date_time_new_now_local();
        g_autofree char *time = g_date_time_format(now, "%H:%M:%S");
        g_strlcpy(page->last_read, time ? time : "", sizeof page->last_read);
    }
    switch (frame->outcome) {
    case orvik_monitor_outcome::asleep:
        return;
    case orvik_monitor_outcome::no_gpu:
        orvik_set_value_text(page->title, orvik_no_gpu_text());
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

// The sentences of the cards whose readings need the helper: where the
// helper is not installed, asking for authorization would not help; they
// name the missing helper and the installation's remedy instead.
void say_what_monitoring_needs(orvik_monitor_page *page)
{
    const char *helper = orvik_monitor_helper_path();
    struct stat st;
    const bool missing = lstat(helper, &st) != 0;
    const orvik_installation installation = orvik_this_installation();
    char engines[1024], memory[1024];
    // TRANSLATORS: %s is the path of the monitoring helper.
    g_snprintf(engines, sizeof engines, _("Engine load needs the monitoring helper, which is not installed at %s."),
               helper);
    g_snprintf(memory, sizeof memory,
               // TRANSLATORS: %s is the path of the monitoring helper.
               _("Graphics memory use needs the monitoring helper, which is not installed at %s."), helper);
    const struct {
        GtkWidget *box;
        GtkWidget *button;
        const char *authorization;
        const char *missing;
    } cards[] = {
        {page->engines_off, page->engines_off_button,
         _("Engine load needs hardware monitoring, which asks for your authorization."), engines},
        {page->memory_off, page->memory_off_button,
         _("Graphics memory use needs hardware monitoring, which asks for your authorization."), memory},
    };
    for (const auto &card : cards) {
        GtkWidget *why = gtk_widget_get_first_child(card.box);
        gtk_label_set_text(GTK_LABEL(why), missing ? card.missing : card.authorization);
        // The remedy, as the banner would name it, where the card has no
        // room for it.
        char remedy[2048];
        if (missing)
            orvik_helper_missing_sentence(card.missing, installation, remedy, sizeof remedy);
        gtk_widget_set_tooltip_text(why, missing ? remedy : nullptr);
        // Without the helper the card's button could only fail.
        gtk_widget_set_visible(card.button, !missing);
    }
}

// Hardware monitoring failed: say why and what to do, where the user
// looks, with the original words below; the button offers to switch it on
// again. The values read directly stay.
void show_failure(orvik_monitor_page *page, const orvik_monitor_failure &failure)
{
    char text[2048];
    orvik_monitor_failure_text(&failure, text, sizeof text);
    gtk_label_set_text(GTK_LABEL(page->banner_label), text);
    gtk_label_set_text(GTK_LABEL(page->banner_details_label), failure.details);
    gtk_expander_set_expanded(GTK_EXPANDER(page->banner_details), FALSE);
    gtk_widget_set_visible(page->banner_details, failure.details[0] != '\0');
    gtk_widget_set_visible(page->banner, TRUE);
    if (failure.kind == orvik_monitor_failure_kind::helper_missing)
        say_what_monitoring_needs(page);
}

void helper_failed(orvik_helper_failure failure, const char *details, bool started, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    const orvik_monitor_failure shown =
        orvik_monitor_failure_of_helper(failure, details, started, orvik_monitor_helper_path());
    if (!started && (failure == orvik_helper_failure::not_authorized || failure == orvik_helper_failure::dismissed ||
                     failure == orvik_helper_failure::no_agent || failure == orvik_helper_failure::action_missing ||
                     failure == orvik_helper_failure::no_authority))
        g_print("Hardware monitoring: authorization not granted\n");
    show_failure(page, shown);
    orvik_monitor_auth_switch_off(page->monitoring_button);
}

// The one question, asked at the helper's start: the button waits while
// polkit is asked and shows the answer.
void authorization_answered(bool asking, bool granted, gpointer data)
{
    orvik_monitor_auth_answer(static_cast<orvik_monitor_page *>(data)->monitoring_button, asking, granted);
}

void banner_response(GtkInfoBar *banner, int, gpointer)
{
    gtk_widget_set_visible(GTK_WIDGET(banner), FALSE);
}

void authorization_changed(bool authorized, gpointer data)
{
    auto *page = static_cast<orvik_monitor_page *>(data);
    page->monitoring_on = authorized;
    if (!authorized)
        say_what_monitoring_needs(page);
    set_row_shown(page->engines_off, !authorized);
    if (authorized)
        set_row_shown(page->memory_off, false);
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

// Until hardware monitoring is on, a card whose reading needs it says so in
// one sentence and offers to switch it on, right below its head and
// selector.
GtkWidget *add_needs_monitoring(orvik_monitor_page *page, const orvik_graph_card &card, const char *sentence,
                                GtkWidget **button)
{
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget *why = orvik_make_label(sentence);
    gtk_label_set_selectable(GTK_LABEL(why), FALSE);
    gtk_box_append(GTK_BOX(box), why);
    *button = gtk_button_new_with_label(_("Enable hardware monitoring"));
    gtk_widget_set_halign(*button, GTK_ALIGN_START);
    g_signal_connect_swapped(*button, "clicked", G_CALLBACK(+[](GtkWidget *monitoring_button) {
                                 g_signal_emit_by_name(monitoring_button, "clicked");
                             }),
                             page->monitoring_button);
    gtk_box_append(GTK_BOX(box), *button);
    gtk_box_insert_child_after(GTK_BOX(card.card), box, card.selector);
    return box;
}

// Another reading chosen for a card's head: its row shows, the chosen one's
// goes.
void choice_changed(GtkDropDown *, GParamSpec *, gpointer data)
{
    show_rows(static_cast<orvik_monitor_page *>(data));
}

}  // namespace

uint32_t orvik_monitor_kind_value(uint32_t kind)
{
    return kind < ORVIK_GRAPH_KINDS ? KIND_VALUE[kind] : ORVIK_VALUES;
}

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

namespace {

// The graphs grow with a tall window: a sixth of the page's height, from
// the 130 px of a window of the default size up to 400 px. The page's
// height does not follow the graphs', so one more layout settles it; that
// layout comes after this one (a size changed while the page is allocated
// would be lost), from an idle that holds the page.
gboolean grow_graphs(gpointer data)
{
    GtkWidget *root = static_cast<GtkWidget *>(data);
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page)
        return G_SOURCE_REMOVE;
    page->graphs_growing = 0;
    const orvik_graph_panel *panel = orvik_graph_panel_of(page->graphs);
    GtkAdjustment *adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root));
    const int height =
        CLAMP(static_cast<int>(gtk_adjustment_get_page_size(adjustment)) / 6, ORVIK_GRAPH_HEIGHT, 400);
    GtkWidget *graphs[ORVIK_GRAPH_CARDS];
    for (uint32_t i = 0; i < ORVIK_GRAPH_FIXED; ++i)
        graphs[i] = panel->fixed[i].graph;
    graphs[ORVIK_GRAPH_ENGINE_CARD] = panel->engine_graph;
    for (GtkWidget *graph : graphs)
        if (gtk_drawing_area_get_content_height(GTK_DRAWING_AREA(graph)) != height)
            gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(graph), height);
    return G_SOURCE_REMOVE;
}

// The scrolled window configures its adjustment at once: "changed".
void page_height_changed(GtkAdjustment *, gpointer data)
{
    GtkWidget *root = static_cast<GtkWidget *>(data);
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page || page->graphs_growing)
        return;
    page->graphs_growing = 1;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, grow_graphs, g_object_ref(root), g_object_unref);
}

}  // namespace

GtkWidget *orvik_monitor_page_new(const orvik_gpu_list *gpus)
{
    auto *page = g_new0(orvik_monitor_page, 1);
    page->gpu = NO_GPU;
    page->last_read_gpu = NO_GPU;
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
    GtkWidget *controls = orvik_wrap_new(12);
    gtk_widget_set_valign(controls, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(controls, GTK_ALIGN_END);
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
    GtkWidget *message = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_hexpand(message, TRUE);
    gtk_box_append(GTK_BOX(message), page->banner_label);
    // The helper's or pkcheck's own words, for a report.
    page->banner_details = gtk_expander_new(_("Details"));
    page->banner_details_label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(page->banner_details_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(page->banner_details_label), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(page->banner_details_label), TRUE);
    gtk_expander_set_child(GTK_EXPANDER(page->banner_details), page->banner_details_label);
    gtk_box_append(GTK_BOX(message), page->banner_details);
    gtk_info_bar_add_child(GTK_INFO_BAR(page->banner), message);
    g_signal_connect(page->banner, "response", G_CALLBACK(banner_response), nullptr);
    gtk_widget_set_visible(page->banner, FALSE);
    gtk_box_append(GTK_BOX(content), page->banner);

    page->asleep_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(page->asleep_box, "orvik-card");
    page->asleep_label = orvik_make_label("");
    gtk_label_set_selectable(GTK_LABEL(page->asleep_label), FALSE);
    gtk_widget_add_css_class(page->asleep_label, "card-title");
    gtk_box_append(GTK_BOX(page->asleep_box), page->asleep_label);
    page->asleep_readings_label = orvik_make_label("");
    gtk_label_set_selectable(GTK_LABEL(page->asleep_readings_label), FALSE);
    gtk_label_set_wrap(GTK_LABEL(page->asleep_readings_label), TRUE);
    gtk_box_append(GTK_BOX(page->asleep_box), page->asleep_readings_label);
    page->wake_button = gtk_button_new_with_label(_("Wake and measure"));
    gtk_widget_set_halign(page->wake_button, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(page->wake_button,
                                _("Reads the card although it sleeps: it wakes and stays awake while this page "
                                  "reads it, until another GPU is chosen."));
    g_signal_connect(page->wake_button, "clicked", G_CALLBACK(+[](GtkButton *, gpointer data) {
                         orvik_monitor_session_wake(static_cast<orvik_monitor_page *>(data)->session);
                     }),
                     page);
    gtk_box_append(GTK_BOX(page->asleep_box), page->wake_button);
    gtk_widget_set_visible(page->asleep_box, FALSE);
    gtk_box_append(GTK_BOX(content), page->asleep_box);

    page->missing_label = orvik_make_label("");
    gtk_label_set_selectable(GTK_LABEL(page->missing_label), FALSE);
    gtk_widget_add_css_class(page->missing_label, "orvik-caption");
    // Wrapped at words: in a narrow window the names go on the next line
    // rather than end in "…".
    gtk_label_set_wrap(GTK_LABEL(page->missing_label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(page->missing_label), PANGO_WRAP_WORD_CHAR);
    gtk_widget_set_visible(page->missing_label, FALSE);
    gtk_box_append(GTK_BOX(content), page->missing_label);

    gtk_box_append(GTK_BOX(content), page->graphs);
    // Below the graph cards (the engine card among them): the same helper
    // frames carry the engines and each SR-IOV function's share of them.
    page->vf_section = orvik_vf_section_new();
    gtk_box_append(GTK_BOX(content), page->vf_section);
    page->sensors = orvik_sensor_rows_new();
    gtk_box_append(GTK_BOX(content), page->sensors);

    // The clock card's groups share their captions' width: their values
    // line up.
    orvik_graph_card &clock = panel->fixed[ROWS[ORVIK_VALUE_ACTUAL_FREQUENCY].card];
    GtkSizeGroup *clock_captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    GtkWidget *after = clock.summary_label;
    for (uint32_t gt = 0; gt < ORVIK_MAX_GTS; ++gt) {
        GtkWidget *heading = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(heading), 0.0f);
        gtk_widget_add_css_class(heading, "heading");
        gtk_widget_set_visible(heading, FALSE);
        gtk_box_insert_child_after(GTK_BOX(clock.card), heading, after);
        GtkWidget *group = gt == 0 ? clock.details : orvik_columns_new(260, 16, 2);
        g_object_set_data_full(G_OBJECT(group), "orvik-captions", g_object_ref(clock_captions), g_object_unref);
        if (gt > 0)
            gtk_box_insert_child_after(GTK_BOX(clock.card), group, heading);
        page->clock_headings[gt] = heading;
        page->clock_groups[gt] = group;
        after = group;
    }
    g_object_unref(clock_captions);
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        const value_row &row = ROWS[v];
        const orvik_graph_card &card = panel->fixed[row.card];
        GtkWidget *parent = &card == &clock && row.gt_reading ? page->clock_groups[row.gt] : card.details;
        if (row.kind != shown_as::reasons) {
            GtkWidget *value = orvik_add_value(parent, caption_text(row));
            page->values[v] = value;
            page->value_rows[v] = gtk_widget_get_parent(value);
        } else {
            // The reasons below the card's rows, the value under its
            // caption across the card's width: two lines that hold
            // several reasons also in a narrow window, in a fixed height.
            page->value_rows[v] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_box_insert_child_after(GTK_BOX(card.card), page->value_rows[v], card.details);
            GtkWidget *value = orvik_add_value(page->value_rows[v], caption_text(row));
            GtkWidget *inner = gtk_widget_get_parent(value);
            gtk_orientable_set_orientation(GTK_ORIENTABLE(inner), GTK_ORIENTATION_VERTICAL);
            gtk_box_set_spacing(GTK_BOX(inner), 2);
            gtk_inscription_set_min_lines(GTK_INSCRIPTION(value), 2);
            gtk_inscription_set_nat_lines(GTK_INSCRIPTION(value), 2);
            gtk_inscription_set_wrap_mode(GTK_INSCRIPTION(value), PANGO_WRAP_WORD_CHAR);
            gtk_inscription_set_yalign(GTK_INSCRIPTION(value), 0.0f);
            page->values[v] = value;
        }
        page->captions[v] = gtk_widget_get_prev_sibling(page->values[v]);
        if (row.field)
            page->*row.field = page->values[v];
    }
    show_rows(page);
    for (const orvik_graph_card &card : panel->fixed)
        g_signal_connect(card.choice, "notify::selected", G_CALLBACK(choice_changed), page);
    page->gt_actual_frequency_labels[0] = page->actual_frequency_label;
    page->gt_requested_frequency_labels[0] = page->requested_frequency_label;
    for (uint32_t gt = 1; gt < ORVIK_MAX_GTS; ++gt) {
        page->gt_actual_frequency_labels[gt] = page->values[ORVIK_VALUE_GT1_ACTUAL_FREQUENCY + 2 * (gt - 1)];
        page->gt_requested_frequency_labels[gt] = page->values[ORVIK_VALUE_GT1_REQUESTED_FREQUENCY + 2 * (gt - 1)];
    }
    for (uint32_t gt = 0; gt < ORVIK_MAX_GTS; ++gt)
        page->gt_idle_labels[gt] = page->values[ORVIK_VALUE_GT0_IDLE + gt];
    page->vram_bar = gtk_progress_bar_new();
    gtk_widget_set_valign(page->vram_bar, GTK_ALIGN_CENTER);
    gtk_widget_set_opacity(page->vram_bar, 0.0);
    gtk_box_append(GTK_BOX(panel->fixed[4].details), page->vram_bar);

    page->engines_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    page->permission_hint = orvik_make_label(_("Some readings need additional permissions."));
    gtk_label_set_selectable(GTK_LABEL(page->permission_hint), FALSE);
    gtk_widget_set_visible(page->permission_hint, FALSE);
    gtk_box_append(GTK_BOX(page->engines_box), page->permission_hint);
    page->engine_source_label = orvik_make_label("");
    gtk_label_set_wrap(GTK_LABEL(page->engine_source_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(page->engine_source_label), 0.0f);
    gtk_widget_add_css_class(page->engine_source_label, "dim-label");
    gtk_box_prepend(GTK_BOX(page->engines_box), page->engine_source_label);
    // The engine names share one width, so that the bars line up.
    page->engine_name_widths = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    // Above the engine graph's values, the full width of its card.
    gtk_box_insert_child_after(GTK_BOX(panel->engine.card), page->engines_box, panel->engine.details);
    page->engines_off =
        add_needs_monitoring(page, panel->engine,
                             _("Engine load needs hardware monitoring, which asks for your authorization."),
                             &page->engines_off_button);
    page->memory_off = add_needs_monitoring(
        page, panel->fixed[ROWS[ORVIK_VALUE_VRAM_USED].card],
        _("Graphics memory use needs hardware monitoring, which asks for your authorization."),
        &page->memory_off_button);
    gtk_widget_set_visible(page->memory_off, FALSE);
    say_what_monitoring_needs(page);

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
    // The helper's state and the reading's cost are for finding faults, not
    // for watching a GPU: shown with ORVIK_DEBUG=1 only.
    gtk_widget_set_visible(footer, g_strcmp0(g_getenv("ORVIK_DEBUG"), "1") == 0);
    gtk_box_append(GTK_BOX(content), footer);

    // The graphs grow with a tall window (grow_graphs).
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root)), "changed",
                     G_CALLBACK(page_height_changed), root);

    const orvik_monitor_callbacks callbacks = {show_frame, show_status, helper_ended, helper_failed,
                                               authorization_answered};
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
    // Each GPU's history stays while the window is open, kept by its PCI
    // address: a card that comes or goes moves the others' positions.
    const orvik_gpu_list *gpus = page->session->gpus;
    const char *key = position < gpus->count && position < ORVIK_MAX_GPUS ? gpus->gpus[position].pci_address : nullptr;
    if (position != graphs->gpu || g_strcmp0(key, graphs->key) != 0) {
        orvik_graph_panel_switch(page->graphs, position, key);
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

namespace {

// The engine card's sentence on where its load comes from.
void engine_source_text(const orvik_sample &sample, char *text, size_t size)
{
    switch (sample.engine_source) {
    case ORVIK_ENGINE_SOURCE_PMU:
        g_strlcpy(text,
                  sample.function_count > 0
                      ? _("Engine load from the driver's engine counters. With virtual functions enabled, they "
                          "count the physical function alone, not the whole GPU.")
                      : _("Engine load from the driver's engine counters."),
                  size);
        return;
    case ORVIK_ENGINE_SOURCE_CLIENTS:
        g_strlcpy(text,
                  _("Engine load of your programs, from the kernel's per-program counters; other users' programs "
                    "are not counted."),
                  size);
        return;
    default:
        g_snprintf(text, size,
                   _("This kernel gives no engine counters for this GPU (xe gives them from Linux %s on, and the "
                     "load of your programs from %s on). Shown instead: the GPU's activity, the share of time it "
                     "was awake."),
                   orvik_engine_pmu_release(ORVIK_DRIVER_XE), orvik_engine_fdinfo_release(ORVIK_DRIVER_XE));
        return;
    }
}

}  // namespace

void orvik_monitor_page_show_sample(GtkWidget *root, const orvik_sample *sample)
{
    orvik_monitor_page *page = orvik_monitor_page_of(root);
    if (!page)
        return;
    if (title_gts(page, *sample))
        offer_graphs(page);
    for (uint32_t v = 0; v < ORVIK_VALUES; ++v) {
        char text[512];
        format_row(ROWS[v], *sample, text, sizeof text);
        orvik_set_value(page->values[v], text);
    }
    // The limit's kind, domain and window: the sensors card leaves this
    // same limit out.
    char limit_words[256];
    orvik_sensor_power_limit_words(*sample, limit_words, sizeof limit_words);
    const char *limit_tip = gtk_widget_get_tooltip_text(page->power_limit_label);
    if (g_strcmp0(limit_tip ? limit_tip : "", limit_words) != 0)
        gtk_widget_set_tooltip_text(page->power_limit_label, limit_words[0] ? limit_words : nullptr);
    // Reasons beyond what two lines hold are read in full in the tooltip.
    GtkWidget *reasons = page->throttle_reasons_label;
    const char *said = gtk_inscription_get_text(GTK_INSCRIPTION(reasons));
    if (g_strcmp0(gtk_widget_get_tooltip_text(reasons), said) != 0)
        gtk_widget_set_tooltip_text(reasons, said);
    show_bar(page->vram_bar, sample->vram_percent);
    // Without privileges the driver keeps the memory's use to itself.
    set_row_shown(page->memory_off, !page->monitoring_on && (sample->vram_used.state == ORVIK_STATE_PERMISSION_DENIED ||
                                                             sample->vram_percent.state == ORVIK_STATE_PERMISSION_DENIED));
    orvik_sensor_rows_show(page->sensors, sample);

    char source[512];
    engine_source_text(*sample, source, sizeof source);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(page->engine_source_label)), source) != 0)
        gtk_label_set_text(GTK_LABEL(page->engine_source_label), source);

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
    char names[ORVIK_MAX_ENGINES][sizeof orvik_engine::name];
    const char *pointers[ORVIK_MAX_ENGINES];
    uint32_t order[ORVIK_MAX_ENGINES];
    order_engines(sample, count, names, pointers, order);
    name_engines(page, sample, count, order);
    for (size_t i = 0; i < ORVIK_MAX_ENGINES; ++i) {
        const bool visible = i < count;
        if (!page->engine_rows[i])
            break;
        set_row_shown(page->engine_rows[i], visible);
        if (!visible)
            continue;
        const orvik_engine &engine = sample->engines[order[i]];
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_reading(orvik_quantity::percent, engine.busy, text, sizeof text);
        orvik_set_value(page->engine_values[i], text);
        show_bar(page->engine_bars[i], engine.busy);
    }
}
