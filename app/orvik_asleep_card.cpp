/*
 * Shows a notice for a sleeping GPU and decides when the page may read that GPU in full.
 * orvik_asleep_card_set_gpu samples the runtime PM and, while the GPU sleeps, starts a timeout;
 * look_again samples on each tick, and either it or the button ends in read_now. That calls the
 * page's function, which is expected to enter orvik_asleep_card_set_gpu again. All of them share
 * one asleep_card, found through the root widget, so its fields must be settled before read_now
 * runs.
 */
#include "orvik_asleep_card.h"

#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *KEY = "orvik-asleep-card";

struct asleep_card {
    GtkWidget *root;
    GtkWidget *title;
    GtkWidget *wake_button;
    orvik_asleep_card_read read;
    gpointer data;
    // A copy: the window's list may be detected anew while the card waits.
    orvik_gpu gpu;
    bool has_gpu;
    // The user asked to read this GPU although it sleeps.
    bool woken;
    // runtime_suspended_time when this GPU was last seen awake, in seconds
    // (negative: not seen awake), from which this sleep's length follows.
    double awake_suspended_seconds;
    // Id of the running timeout, 0 when there is none; a card has at most one.
    guint source;
};

asleep_card *card_of(GtkWidget *root)
{
    return static_cast<asleep_card *>(orvik_page_state(root, KEY));
}

void stop_watching(asleep_card *card)
{
    g_clear_handle_id(&card->source, g_source_remove);
}

// The timeout holds a bare pointer to the card, so it has to go before the memory does.
void free_card(gpointer data)
{
    auto *card = static_cast<asleep_card *>(data);
    stop_watching(card);
    g_free(card);
}

// "45 s", "3 min", "2 h 5 min".
void format_duration(double seconds, char *text, size_t size)
{
    // Fractions are dropped and negative input counts as 0, so 119.9 s reads "1 min".
    const auto whole = static_cast<unsigned long>(seconds < 0 ? 0 : seconds);
    if (whole < 60)
        snprintf(text, size, _("%lu s"), whole);
    else if (whole < 3600)
        snprintf(text, size, _("%lu min"), whole / 60);
    else
        snprintf(text, size, _("%lu h %lu min"), whole / 3600, whole / 60 % 60);
}

// The page reads its GPU in full; the card is hidden by the page's call
// back into orvik_asleep_card_set_gpu.
void read_now(asleep_card *card)
{
    stop_watching(card);
    // A copy on the stack: the page's call back may overwrite card->gpu while the page still uses
    // its argument.
    orvik_gpu gpu = card->gpu;
    card->read(card->data, &gpu);
}

// Shows how long the card has slept; false once it is awake.
bool show_state(asleep_card *card, const orvik_runtime_pm &pm)
{
    if (!orvik_runtime_pm_asleep(&pm)) {
        if (pm.suspended_time.state == ORVIK_STATE_VALID)
            card->awake_suspended_seconds = pm.suspended_time.value;
        return false;
    }
    // Negative means unknown. With 100 s noted when last awake and a total of 280 s now, this
    // sleep is 180 s, shown as "3 min"; a total below the noted one gives no length, and the title
    // falls back to the total.
    double seconds = -1.0;
    if (card->awake_suspended_seconds >= 0 && pm.suspended_time.state == ORVIK_STATE_VALID &&
        pm.suspended_time.value >= card->awake_suspended_seconds)
        seconds = pm.suspended_time.value - card->awake_suspended_seconds;
    char text[256];
    orvik_asleep_title(seconds, &pm, text, sizeof text);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(card->title)), text) != 0)
        gtk_label_set_text(GTK_LABEL(card->title), text);
    return true;
}

gboolean look_again(gpointer data)
{
    auto *card = static_cast<asleep_card *>(data);
    orvik_runtime_pm pm;
    orvik_read_runtime_pm(&card->gpu, &pm);
    if (show_state(card, pm))
        return G_SOURCE_CONTINUE;
    // Cleared before read_now, not after: the page may start a new timeout there, whose id must
    // survive. This one ends through the return value.
    card->source = 0;
    read_now(card);
    return G_SOURCE_REMOVE;
}

void wake_clicked(GtkButton *, gpointer data)
{
    auto *card = static_cast<asleep_card *>(data);
    // Set first, because the page's call back checks it: a GPU still suspended at that moment
    // would otherwise bring the card back instead of being read.
    card->woken = true;
    read_now(card);
}

}  // namespace

GtkWidget *orvik_asleep_card_new(orvik_asleep_card_read read, gpointer data)
{
    auto *card = g_new0(asleep_card, 1);
    card->read = read;
    card->data = data;
    // The 0 left by g_new0 would pass for a known starting point and show the whole total as this
    // sleep's length.
    card->awake_suspended_seconds = -1.0;
    card->root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(card->root, "orvik-card");
    orvik_page_state_attach(card->root, KEY, card, free_card);
    card->title = orvik_make_label("");
    gtk_label_set_selectable(GTK_LABEL(card->title), FALSE);
    gtk_widget_add_css_class(card->title, "card-title");
    gtk_box_append(GTK_BOX(card->root), card->title);
    GtkWidget *words = orvik_make_label(_("What only the card itself can tell is read once it is awake: reading "
                                          "it now would wake it."));
    gtk_label_set_selectable(GTK_LABEL(words), FALSE);
    gtk_box_append(GTK_BOX(card->root), words);
    card->wake_button = gtk_button_new_with_label(_("Wake and measure"));
    gtk_widget_set_halign(card->wake_button, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(card->wake_button, _("Reads the card although it sleeps: it wakes, and the kernel "
                                                     "lets it sleep again once nothing uses it."));
    g_signal_connect(card->wake_button, "clicked", G_CALLBACK(wake_clicked), card);
    gtk_box_append(GTK_BOX(card->root), card->wake_button);
    gtk_widget_set_visible(card->root, FALSE);
    return card->root;
}

bool orvik_asleep_card_set_gpu(GtkWidget *root, const orvik_gpu *gpu)
{
    asleep_card *card = card_of(root);
    if (!card)
        return false;
    stop_watching(card);
    if (!gpu) {
        card->has_gpu = false;
        gtk_widget_set_visible(card->root, FALSE);
        return false;
    }
    // Compared before the copy below replaces the old address. After a null GPU, has_gpu is false,
    // so even the same GPU starts afresh.
    if (!card->has_gpu || strcmp(card->gpu.pci_address, gpu->pci_address) != 0) {
        card->woken = false;
        card->awake_suspended_seconds = -1.0;
    }
    if (gpu != &card->gpu)
        card->gpu = *gpu;
    card->has_gpu = true;
    orvik_runtime_pm pm;
    orvik_read_runtime_pm(gpu, &pm);
    // show_state stands first so that it runs for a woken GPU too and keeps the awake total
    // current.
    const bool asleep = show_state(card, pm) && !card->woken;
    gtk_widget_set_visible(card->root, asleep);
    if (asleep)
        card->source = g_timeout_add_seconds(ORVIK_ASLEEP_CHECK_SECONDS, look_again, card);
    return asleep;
}

GtkWidget *orvik_asleep_card_wake_button(GtkWidget *root)
{
    asleep_card *card = card_of(root);
    return card ? card->wake_button : nullptr;
}

GtkWidget *orvik_asleep_card_title(GtkWidget *root)
{
    asleep_card *card = card_of(root);
    return card ? card->title : nullptr;
}

// A null pm is allowed: without a known length it gives the plain title.
void orvik_asleep_title(double asleep_seconds, const orvik_runtime_pm *pm, char *text, size_t size)
{
    char duration[64];
    if (asleep_seconds >= 0) {
        format_duration(asleep_seconds, duration, sizeof duration);
        snprintf(text, size, _("Asleep: runtime suspended for %s"), duration);
    } else if (pm && pm->suspended_time.state == ORVIK_STATE_VALID) {
        format_duration(pm->suspended_time.value, duration, sizeof duration);
        snprintf(text, size, _("Asleep: runtime suspended, %s in all"), duration);
    } else {
        snprintf(text, size, "%s", _("Asleep: runtime suspended"));
    }
}
