#include "orvik_sriov_card.h"

#include "orvik_format.h"
#include "orvik_sriov.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char KEY[] = "orvik-sriov-card";

struct sriov_card {
    GtkWidget *root;
    GtkSizeGroup *captions;  // the values line up
    GtkWidget *role;
    GtkWidget *supported;
    GtkWidget *enabled;
    // One row per function (the PF first): caption the function, value its
    // address, driver and profile.
    GtkWidget *function_rows[ORVIK_MAX_FUNCTIONS];
    GtkWidget *function_captions[ORVIK_MAX_FUNCTIONS];
    GtkWidget *function_values[ORVIK_MAX_FUNCTIONS];
    size_t function_count;  // rows made so far
};

// "Time slice 20 ms, preemption timeout 40000 µs, priority low", or
// nothing where the kernel publishes no profile.
void profile_text(const orvik_sriov_profile &profile, char *text, size_t size)
{
    text[0] = '\0';
    if (profile.exec_quantum_ms.state == ORVIK_STATE_UNSUPPORTED)
        return;
    // A value the kernel refuses with EUCLEAN is not one value: the card's
    // tiles or GTs hold different ones.
    auto differs = [&profile](uint32_t bit) { return (profile.differs & bit) != 0; };
    auto limit = [&](const orvik_reading &reading, const char *unit, uint32_t bit) -> char * {
        if (differs(bit))
            return g_strdup(_("differs across tiles"));
        if (reading.state != ORVIK_STATE_VALID)
            return g_strdup(orvik_not_available());
        // 0 lets a function run and be preempted without a limit.
        if (reading.value == 0)
            return g_strdup(_("no limit"));
        return g_strdup_printf("%.0f %s", reading.value, unit);
    };
    g_autofree char *quantum = limit(profile.exec_quantum_ms, "ms", ORVIK_SRIOV_EXEC_QUANTUM);
    g_autofree char *timeout = limit(profile.preempt_timeout_us, "µs", ORVIK_SRIOV_PREEMPT_TIMEOUT);
    const char *priority = differs(ORVIK_SRIOV_SCHED_PRIORITY)                   ? _("differs across tiles")
                           : profile.sched_priority_state == ORVIK_STATE_VALID ? profile.sched_priority
                                                                               : orvik_not_available();
    // TRANSLATORS: an SR-IOV function's scheduling profile; the priority is
    // the kernel's word (low, normal, high).
    g_snprintf(text, size, _("time slice %s, preemption timeout %s, priority %s"), quantum, timeout, priority);
    // A VF's provisioned graphics memory where the kernel publishes it.
    if (profile.vram_quota.state == ORVIK_STATE_UNSUPPORTED)
        return;
    char quota[ORVIK_FORMAT_SIZE];
    if (differs(ORVIK_SRIOV_VRAM_QUOTA))
        g_strlcpy(quota, _("differs across tiles"), sizeof quota);
    else if (profile.vram_quota.state == ORVIK_STATE_VALID && profile.vram_quota.value == 0)
        g_strlcpy(quota, _("not provisioned"), sizeof quota);
    else
        orvik_format_size_reading(profile.vram_quota, quota, sizeof quota);
    const size_t used = strlen(text);
    // TRANSLATORS: a VF's provisioned graphics memory, after its profile.
    g_snprintf(text + used, size - used, _(", graphics memory %s"), quota);
}

void destroy(gpointer data)
{
    auto *card = static_cast<sriov_card *>(data);
    g_clear_object(&card->captions);
    g_free(card);
}

// A caption and a value that wraps to at most `lines` lines, in a row. Both
// keep their width whatever height they get: a wrapping label in the
// page's column would make the window as wide as the label's one line.
GtkWidget *add_row(sriov_card *card, const char *caption_text, guint lines)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    GtkWidget *caption = gtk_label_new(caption_text);
    gtk_label_set_xalign(GTK_LABEL(caption), 0.0f);
    gtk_label_set_width_chars(GTK_LABEL(caption), 10);
    gtk_label_set_max_width_chars(GTK_LABEL(caption), 18);
    gtk_label_set_ellipsize(GTK_LABEL(caption), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(caption, "orvik-caption");
    gtk_size_group_add_widget(card->captions, caption);
    GtkWidget *value = gtk_inscription_new(orvik_not_available());
    gtk_inscription_set_min_chars(GTK_INSCRIPTION(value), 10);
    gtk_inscription_set_nat_chars(GTK_INSCRIPTION(value), 60);
    gtk_inscription_set_min_lines(GTK_INSCRIPTION(value), 1);
    gtk_inscription_set_nat_lines(GTK_INSCRIPTION(value), lines);
    gtk_inscription_set_wrap_mode(GTK_INSCRIPTION(value), PANGO_WRAP_WORD_CHAR);
    gtk_inscription_set_text_overflow(GTK_INSCRIPTION(value), GTK_INSCRIPTION_OVERFLOW_ELLIPSIZE_END);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "data-value");
    gtk_box_append(GTK_BOX(row), caption);
    gtk_box_append(GTK_BOX(row), value);
    gtk_box_append(GTK_BOX(card->root), row);
    return value;
}

void set_text(GtkWidget *value, const char *text)
{
    gtk_inscription_set_text(GTK_INSCRIPTION(value), text);
    gtk_widget_set_tooltip_text(value, text);
}

}  // namespace

GtkWidget *orvik_sriov_card_new(void)
{
    auto *card = g_new0(sriov_card, 1);
    // TRANSLATORS: the card of SR-IOV, the splitting of a GPU into virtual
    // functions for virtual machines.
    card->root = orvik_make_card(_("Virtual functions (SR-IOV)"));
    orvik_page_state_attach(card->root, KEY, card, destroy);
    card->captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    card->role = add_row(card, _("Function"), 1);
    card->supported = add_row(card, _("VFs supported"), 1);
    card->enabled = add_row(card, _("VFs enabled"), 1);
    gtk_widget_set_visible(card->root, FALSE);
    return card->root;
}

void orvik_sriov_card_set_gpu(GtkWidget *root, const orvik_gpu *gpu)
{
    auto *card = static_cast<sriov_card *>(orvik_page_state(root, KEY));
    if (!card)
        return;
    orvik_sriov_info info;
    const orvik_sriov_role role = orvik_sriov_detect(gpu, &info);
    gtk_widget_set_visible(card->root, role == ORVIK_SRIOV_PF || role == ORVIK_SRIOV_GUEST_VF);
    if (role != ORVIK_SRIOV_PF && role != ORVIK_SRIOV_GUEST_VF)
        return;
    set_text(card->role, role == ORVIK_SRIOV_PF ? _("Physical function")
                                                : _("virtual function: host readings are not visible here"));
    auto count = [](GtkWidget *label, const orvik_reading &reading) {
        char text[32];
        g_snprintf(text, sizeof text, "%.0f", reading.value);
        set_text(label, reading.state == ORVIK_STATE_VALID ? text : orvik_not_available());
        gtk_widget_set_visible(gtk_widget_get_parent(label), reading.state != ORVIK_STATE_UNSUPPORTED);
    };
    count(card->supported, info.total_vfs);
    count(card->enabled, info.enabled_vfs);

    const size_t functions = role == ORVIK_SRIOV_PF ? info.vf_count + 1 : 0;
    // A row per function, made when first needed: a PF may have up to 255
    // VFs, and most GPUs have none.
    for (size_t i = card->function_count; i < functions && i < ORVIK_MAX_FUNCTIONS; ++i) {
        card->function_values[i] = add_row(card, "", 2);
        card->function_captions[i] = gtk_widget_get_prev_sibling(card->function_values[i]);
        card->function_rows[i] = gtk_widget_get_parent(card->function_values[i]);
        card->function_count = i + 1;
    }
    for (size_t i = 0; i < card->function_count; ++i) {
        gtk_widget_set_visible(card->function_rows[i], i < functions);
        if (i >= functions)
            continue;
        char caption[64];
        char profile[384];
        g_autofree char *value = nullptr;
        if (i == 0) {
            g_strlcpy(caption, _("Physical function"), sizeof caption);
            profile_text(info.pf_profile, profile, sizeof profile);
            value = g_strdup_printf("%s%s%s", gpu->pci_address, profile[0] ? " · " : "", profile);
        } else {
            const orvik_sriov_vf &vf = info.vfs[i - 1];
            g_snprintf(caption, sizeof caption, _("Virtual function %u"), vf.function);
            profile_text(vf.profile, profile, sizeof profile);
            value = g_strdup_printf("%s · %s%s%s", vf.pci_address, vf.driver[0] ? vf.driver : _("no driver"),
                                    profile[0] ? " · " : "", profile);
        }
        gtk_label_set_text(GTK_LABEL(card->function_captions[i]), caption);
        set_text(card->function_values[i], value);
    }
}
