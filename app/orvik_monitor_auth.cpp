// The hardware-monitoring button and its polkit check.
#include "orvik_monitor_auth.h"

#include "orvik_config.h"
#include "orvik_monitor_paths.h"
#include "orvik_process.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

namespace {

constexpr const char *KEY = "orvik-monitor-auth";

// Checks started and not yet reaped, across all buttons.
unsigned pending_checks;

// One running pkcheck. Its completion frees it; the button may be gone by
// then.
struct check {
    GSubprocess *process;
    GWeakRef button;
};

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

void set_authorized(orvik_monitor_auth *auth, bool authorized)
{
    auth->authorized = authorized ? 1 : 0;
    gtk_button_set_label(GTK_BUTTON(auth->button), button_label(auth->authorized));
    gtk_widget_set_tooltip_text(auth->button, button_tooltip(auth->authorized));
    if (auth->changed)
        auth->changed(authorized, auth->user_data);
}

void check_finished(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *running = static_cast<check *>(data);
    GError *error = nullptr;
    g_autofree char *errors = nullptr;
    const gboolean read = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, nullptr, &errors, &error);
    g_clear_error(&error);
    // pkcheck's own diagnostics go where they went before they were read.
    if (errors && *errors)
        g_printerr("%s", errors);
    GSubprocess *process = G_SUBPROCESS(source);
    const bool exited = read && g_subprocess_get_if_exited(process);
    const int status = exited ? g_subprocess_get_exit_status(process) : -1;
    // Killed, refused, cancelled in the agent or failed: not granted.
    const bool granted = exited && status == 0;
    --pending_checks;

    auto *button = static_cast<GtkWidget *>(g_weak_ref_get(&running->button));
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (auth) {
        auth->pending = 0;
        auth->process = nullptr;
        if (!auth->closing) {
            gtk_widget_set_sensitive(auth->button, TRUE);
            set_authorized(auth, granted);
            if (!granted) {
                g_print("Hardware monitoring: authorization not granted\n");
                if (auth->refused)
                    auth->refused(status, errors ? errors : "", auth->refused_data);
            }
        }
    }
    if (button)
        g_object_unref(button);
    g_weak_ref_clear(&running->button);
    g_object_unref(running->process);
    g_free(running);
}

void clicked(GtkButton *, gpointer data)
{
    auto *auth = static_cast<orvik_monitor_auth *>(data);
    if (auth->closing || auth->pending)
        return;

    if (auth->authorized) {
        // Switching off needs no check.
        set_authorized(auth, false);
        return;
    }

    char subject[128];
    if (!orvik_own_subject(subject, sizeof subject)) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Cannot determine Polkit subject");
        return;
    }

    // By absolute path and argument vector, never through a shell.
    const char *const argv[] = {orvik_pkcheck_path, "--action-id", ORVIK_MONITOR_ACTION, "--process", subject,
                                "--allow-user-interaction", nullptr};
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, &error);
    if (!process) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Polkit: %s", error && error->message ? error->message : "unknown error");
        if (auth->refused)
            auth->refused(-1, error && error->message ? error->message : "", auth->refused_data);
        g_clear_error(&error);
        return;
    }
    auto *running = g_new0(check, 1);
    running->process = process;
    g_weak_ref_init(&running->button, auth->button);
    ++pending_checks;
    auth->pending = 1;
    auth->process = process;
    gtk_widget_set_sensitive(auth->button, FALSE);
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr, check_finished, running);
}

// The button goes: a pkcheck still running is killed; its completion frees
// the rest.
void destroy(gpointer data)
{
    auto *auth = static_cast<orvik_monitor_auth *>(data);
    if (auth->process)
        g_subprocess_force_exit(auth->process);
    g_free(auth);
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

void orvik_monitor_auth_on_refused(GtkWidget *button, orvik_monitor_auth_refused refused, gpointer user_data)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (!auth)
        return;
    auth->refused = refused;
    auth->refused_data = user_data;
}

void orvik_monitor_auth_switch_off(GtkWidget *button)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (auth && auth->authorized && !auth->closing)
        set_authorized(auth, false);
}

void orvik_monitor_auth_close(GtkWidget *button)
{
    orvik_monitor_auth *auth = orvik_monitor_auth_of(button);
    if (!auth)
        return;
    auth->closing = 1;
    if (auth->process)
        g_subprocess_force_exit(auth->process);
}

unsigned orvik_monitor_auth_pending_checks(void)
{
    return pending_checks;
}
