#include "orvik_vf_section.h"

#include "orvik_format.h"
#include "orvik_graph.h"
#include "orvik_graph_math.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char KEY[] = "orvik-vf-section";
// How often (in samples, 500 ms each) the VFs are detected again.
constexpr uint32_t DETECT_EVERY = 10;

void destroy(gpointer data)
{
    auto *section = static_cast<orvik_vf_section *>(data);
    g_clear_object(&section->caption_widths);
    g_free(section);
}

// A line of text that wraps to at most `lines` lines within the width it
// gets, without asking for a width that depends on its height: a wrapping
// label in the page's column would make the whole window wider than it can
// be.
GtkWidget *make_line(int lines)
{
    GtkWidget *line = gtk_inscription_new("");
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(line), 20);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(line), 60);
    gtk_inscription_set_min_lines(GTK_INSCRIPTION(line), 1);
    gtk_inscription_set_nat_lines(GTK_INSCRIPTION(line), static_cast<guint>(lines));
    gtk_inscription_set_wrap_mode(GTK_INSCRIPTION(line), PANGO_WRAP_WORD_CHAR);
    gtk_inscription_set_text_overflow(GTK_INSCRIPTION(line), GTK_INSCRIPTION_OVERFLOW_ELLIPSIZE_END);
    gtk_widget_set_hexpand(line, TRUE);
    return line;
}

void set_line(GtkWidget *line, const char *text)
{
    if (g_strcmp0(gtk_inscription_get_text(GTK_INSCRIPTION(line)), text) == 0)
        return;
    gtk_inscription_set_text(GTK_INSCRIPTION(line), text);
    // The whole text also where it does not fit.
    gtk_widget_set_tooltip_text(line, text);
}

// The title of a function's engine class: the functions count in the xe
// engine classes' order (rcs, bcs, vcs, vecs, ccs), the titles stand in
// the window's (Render/3D, Compute, Copy, ...).
const char *class_title(uint32_t function_class)
{
    char name[32];
    g_snprintf(name, sizeof name, "%s0-busy", orvik_function_class_name(function_class));
    const orvik_engine_id id = orvik_engine_parse(name);
    return id.engine_class >= 0 ? orvik_engine_class_title(static_cast<unsigned>(id.engine_class)) : "";
}

void build_row(orvik_vf_section *section, size_t index)
{
    orvik_vf_row &row = section->rows[index];
    row.row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_add_css_class(row.row, "orvik-vf-function");
    row.title = make_line(1);
    gtk_widget_add_css_class(row.title, "card-title");
    gtk_box_append(GTK_BOX(row.row), row.title);
    row.place = make_line(2);
    gtk_widget_add_css_class(row.place, "orvik-caption");
    gtk_box_append(GTK_BOX(row.row), row.place);

    // The numbers, and below them the graph across the row's width: the
    // section is never wider than a narrow window.
    GtkWidget *columns = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget *values = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
        // A caption that never wraps: a wrapping label in a row asks for
        // another width at each height, which the page's layout cannot
        // have.
        row.value_rows[c] = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget *caption = gtk_label_new(class_title(c));
        gtk_label_set_xalign(GTK_LABEL(caption), 0.0f);
        gtk_label_set_width_chars(GTK_LABEL(caption), 10);
        orvik_label_cut_at_end(caption);
        gtk_size_group_add_widget(section->caption_widths, caption);
        gtk_box_append(GTK_BOX(row.value_rows[c]), caption);
        row.values[c] = orvik_make_value();
        gtk_box_append(GTK_BOX(row.value_rows[c]), row.values[c]);
        gtk_box_append(GTK_BOX(values), row.value_rows[c]);
    }
    gtk_box_append(GTK_BOX(columns), values);
    row.graph_title = make_line(1);
    gtk_widget_add_css_class(row.graph_title, "orvik-caption");
    gtk_box_append(GTK_BOX(columns), row.graph_title);
    row.graph = orvik_graph_new(1);
    orvik_graph_series_setup_engine(orvik_graph_series_at(ORVIK_GRAPH(row.graph), 0), "gt0-rcs0-busy");
    gtk_widget_set_size_request(row.graph, 120, 64);
    gtk_widget_set_hexpand(row.graph, TRUE);
    gtk_box_append(GTK_BOX(columns), row.graph);
    gtk_box_append(GTK_BOX(row.row), columns);
    gtk_box_append(GTK_BOX(section->rows_box), row.row);
}

// The rows' titles and places from the detected functions.
void describe(orvik_vf_section *section, const orvik_gpu *gpu)
{
    const orvik_sriov_info &info = section->info;
    const size_t functions = info.role == ORVIK_SRIOV_PF ? info.vf_count + 1 : 0;
    for (size_t i = section->row_count; i < functions; ++i)
        build_row(section, i);
    if (functions > section->row_count)
        section->row_count = functions;
    for (size_t i = 0; i < section->row_count; ++i) {
        orvik_vf_row &row = section->rows[i];
        gtk_widget_set_visible(row.row, i < functions);
        if (i >= functions)
            continue;
        char title[96];
        g_autofree char *place = nullptr;
        if (i == 0) {
            g_strlcpy(title, _("Physical function"), sizeof title);
            place = g_strdup_printf("%s · %s", gpu->pci_address, orvik_driver_name(gpu->driver));
        } else {
            const orvik_sriov_vf &vf = info.vfs[i - 1];
            // TRANSLATORS: an SR-IOV virtual function by its number.
            g_snprintf(title, sizeof title, _("Virtual function %u"), vf.function);
            place = g_strdup_printf("%s · %s · %s", vf.pci_address, vf.driver[0] ? vf.driver : _("no driver"),
                                    vf.in_use ? _("in use") : _("not in use"));
        }
        set_line(row.title, title);
        set_line(row.place, place);
        orvik_graph_clear(ORVIK_GRAPH(row.graph));
        set_line(row.graph_title, "");
    }

    if (info.role == ORVIK_SRIOV_GUEST_VF) {
        set_line(section->summary, _("virtual function: host readings are not visible here"));
    } else if (info.role == ORVIK_SRIOV_PF) {
        char text[160];
        // TRANSLATORS: enabled and supported SR-IOV virtual functions.
        g_snprintf(text, sizeof text, _("Virtual functions enabled: %.0f of %.0f"), info.enabled_vfs.value,
                   info.total_vfs.value);
        set_line(section->summary, text);
    }
    const bool i915 = info.role == ORVIK_SRIOV_PF && gpu->driver == ORVIK_DRIVER_I915;
    // xe scales each function's elapsed ticks by its share of the engines'
    // time (xe_guc_engine_activity.c, get_engine_total_ticks), and with VFs
    // enabled function 0 counts the PF alone (engine_activity_map).
    const bool xe = info.role == ORVIK_SRIOV_PF && gpu->driver == ORVIK_DRIVER_XE;
    set_line(section->note, i915 ? _("i915 does not count the engine load of each function.")
                            : xe ? _("Each function's load is its share of its own time slice, not of the whole "
                                     "engine; the engine card counts the physical function alone.")
                                 : "");
    gtk_widget_set_visible(section->note, i915 || xe);
    gtk_widget_set_visible(section->root, info.role == ORVIK_SRIOV_PF || info.role == ORVIK_SRIOV_GUEST_VF);
}

void show_function(orvik_vf_row &row, const orvik_function_busy *function, uint32_t classes)
{
    // The busiest class with a value; without one the state of the first
    // class (or of the counters), never a 0 % that was not read: the
    // helper's first window has counters but no share yet, and a point at
    // 0 % there would draw a vertical ramp up to the first real share.
    orvik_reading busiest = orvik_unavailable(function ? function->counter_state : ORVIK_STATE_UNAVAILABLE);
    if (busiest.state == ORVIK_STATE_VALID)
        busiest = orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
    bool found = false, first = true;
    uint32_t busiest_class = 0;
    for (uint32_t c = 0; c < ORVIK_FUNCTION_CLASSES; ++c) {
        const bool present = (classes & (1u << c)) != 0;
        if (gtk_widget_get_visible(row.value_rows[c]) != present)
            gtk_widget_set_visible(row.value_rows[c], present);
        if (!present)
            continue;
        const orvik_reading busy = function ? function->busy[c] : orvik_unavailable(ORVIK_STATE_UNAVAILABLE);
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_reading(orvik_quantity::percent, busy, text, sizeof text);
        orvik_set_value(row.values[c], text);
        if (busy.state == ORVIK_STATE_VALID && (!found || busy.value > busiest.value)) {
            busiest = busy;
            busiest_class = c;
            found = true;
        } else if (!found && first && function && function->counter_state == ORVIK_STATE_VALID) {
            busiest = orvik_unavailable(busy.state == ORVIK_STATE_VALID ? ORVIK_STATE_UNAVAILABLE : busy.state);
        }
        first = false;
    }
    orvik_graph_push(orvik_graph_series_at(ORVIK_GRAPH(row.graph), 0), busiest, g_get_monotonic_time());
    orvik_graph_changed(ORVIK_GRAPH(row.graph));
    // The graph says whose load it draws; it keeps the last class named
    // while no class has a value.
    if (found) {
        char title[128];
        // TRANSLATORS: the engine class an SR-IOV function's graph draws ("Render/3D, the busiest class").
        g_snprintf(title, sizeof title, _("%s, the busiest class"), class_title(busiest_class));
        set_line(row.graph_title, title);
    }
}

}  // namespace

GtkWidget *orvik_vf_section_new(void)
{
    auto *section = g_new0(orvik_vf_section, 1);
    section->root = orvik_make_card(_("Virtual functions"));
    gtk_widget_add_css_class(section->root, "orvik-vf-section");
    section->caption_widths = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    orvik_page_state_attach(section->root, KEY, section, destroy);
    section->summary = make_line(2);
    gtk_box_append(GTK_BOX(section->root), section->summary);
    section->note = make_line(2);
    gtk_widget_add_css_class(section->note, "orvik-caption");
    gtk_box_append(GTK_BOX(section->root), section->note);
    section->rows_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_box_append(GTK_BOX(section->root), section->rows_box);
    gtk_widget_set_visible(section->root, FALSE);
    return section->root;
}

orvik_vf_section *orvik_vf_section_of(GtkWidget *root)
{
    return static_cast<orvik_vf_section *>(orvik_page_state(root, KEY));
}

void orvik_vf_section_show(GtkWidget *root, const orvik_gpu *gpu, const orvik_sample *sample)
{
    orvik_vf_section *section = orvik_vf_section_of(root);
    if (!section)
        return;
    if (!gpu) {
        section->pci_address[0] = '\0';
        gtk_widget_set_visible(section->root, FALSE);
        return;
    }
    const bool other = strcmp(section->pci_address, gpu->pci_address) != 0;
    const bool changed = sample && section->info.role == ORVIK_SRIOV_PF && sample->function_count > 0 &&
                         sample->function_count != section->info.vf_count + 1;
    if (other || changed || ++section->samples >= DETECT_EVERY) {
        g_strlcpy(section->pci_address, gpu->pci_address, sizeof section->pci_address);
        section->samples = 0;
        orvik_sriov_info before = section->info;
        orvik_sriov_detect(gpu, &section->info);
        if (other || memcmp(&before, &section->info, sizeof before) != 0)
            describe(section, gpu);
    }
    if (section->info.role != ORVIK_SRIOV_PF || !sample)
        return;
    // Before the helper sends the functions, the classes of the engine
    // reader's list (none yet: every class).
    uint32_t classes = (1u << ORVIK_FUNCTION_CLASSES) - 1;
    if (sample->function_count > 0)
        classes = sample->functions[0].classes;
    for (size_t i = 0; i < section->info.vf_count + 1 && i < section->row_count; ++i) {
        const orvik_function_busy *function = nullptr;
        for (size_t f = 0; f < sample->function_count && f < ORVIK_MAX_FUNCTIONS; ++f)
            if (sample->functions[f].function == (i == 0 ? 0 : section->info.vfs[i - 1].function))
                function = &sample->functions[f];
        show_function(section->rows[i], function, classes);
    }
}
