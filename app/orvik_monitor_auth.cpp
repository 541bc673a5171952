// The hardware-monitoring button. It runs no check of its own: asking
// polkit about orvik and then again about the helper would ask a user who
// needs the administrator's password twice, and polkit keeps an answer for
// the process it was given to, never for the helper that orvik starts.
#include "orvik_monitor_auth.h"

#include "orvik_helper_client.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

namespace {

constexpr const char *KEY = "orvik-monitor-auth";

const char *button_label(int32_t authorized)
{
    return authorized ? _("Disable hardware monitoring") : _("Enable hardware monitoring");
}

// What the button does, beyond its label.
const char *button_tooltip(int32_t authorized)
{
    return authorized ? _("Stop the helper that measures engine load; the other readings go on.")
                      : _("Start a helper that measures the load of every engine and graphics memory. "
                          "It asks for your authorization first, possibly for your password.");
}

// While polkit is asked, monitoring is not on yet: the label offers it.
void show_state(orvik_monitor_auth *auth)
{
    const int32_t on = auth->authorized && !auth->pending;
    gtk_button_set_label(GTK_BUTTON(auth->button), button_label(on));
    gtk_widget_set_tooltip_text(auth->button, button_tooltip(on));
    gtk_widget_set_sensitive(auth->button, !auth->pending);
}

void set_authorized(orvik_monitor_auth *auth, bool authorized)
{
    auth->authorized = authorized ? 1 : 0;
    auth->pending = 0;
    show_state(auth);
    if (auth->changed)
        auth->changed(authorized, auth->user_data);
}

void clicked(GtkButton *, gpointer data)
{
    auto *auth = static_cast<orvik_monitor_auth *>(data);
    if (auth->closing || auth->pending)
        return;
    // Switching off needs no question. Switching on is asked at the
    // helper's start, which the owner's `changed` leads to: the owner then
    // reports the question and its answer (orvik_monitor_auth_answer), or
    // a failure at once (orvik_monitor_auth_switch_off). An owner that
    // starts no helper now (its page is not shown) leaves the button on,
    // and the question comes with the helper.
    set_authorized(auth, !auth->authorized);
}

void destroy(gpointer data)
{
    g_free(data);
}

}  // namespace

GtkWidget *orvik_monitor_auth_new(orvik_monitor_auth_changed changed, gpointer user_data)
{
    auto *auth = g_new0(orvik_monitor_auth, 1);
    auth->button = gtk_button_new_with_label(button_label(0));
    gtk_widget_set_tooltip_text(auth->button, button_tooltip(0));
    auth->changed = changed;
    auth->user_data = user_data;
    gtk_widget_set_halign(auth->button, GTK_ALIGN_START);
    orvik_page_state_attach(auth->button, KEY, auth, destroy);
    g_signal_connect(auth->button, "clicked", G_CALLBACK(clicked), auth);
    return auth->button;
}

orvik_monitor_auth *orvik_monitor_auth_of(GtkWidget *button)
{
    return static_cast<orvik_monitor_auth *>(orvik_page_state(button, KEY));
}

void orvik_monitor_auth_answer(GtkWidget *button, bool asking, bool granted)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (!auth || auth->closing)
        return;
    if (asking) {
        // Also for the helper of a GPU change while monitoring is on: a new
        // helper is asked about for itself.
        auth->pending = 1;
    } else if (auth->pending) {
        auth->pending = 0;
        if (granted)
            auth->authorized = 1;
    }
    show_state(auth);
}

void orvik_monitor_auth_switch_off(GtkWidget *button)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (!auth || auth->closing)
        return;
    if (auth->authorized || auth->pending)
        set_authorized(auth, false);
}

void orvik_monitor_auth_close(GtkWidget *button)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (auth)
        auth->closing = 1;
}

unsigned orvik_monitor_auth_pending_checks(void)
{
    return orvik_helper_client_pending_authorizations();
}
