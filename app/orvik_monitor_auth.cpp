// The hardware-monitoring button: switching on asks polkit through pkcheck
// whether this process may use hardware monitoring (the agent may ask for a
// password); only then does the sampling controller start the helper.
#include "orvik_app.h"

#include "orvik_sys.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

GSubprocess *engine_auth_process;
int32_t engine_auth_pending;

namespace {

constexpr const char *MONITOR_ACTION = "org.orvik.monitor";

bool page_visible()
{
    const char *name = gtk_stack_get_visible_child_name(GTK_STACK(app.stack));
    return name && strcmp(name, "monitoring") == 0;
}

const char *button_label(int32_t authorized)
{
    if (monitoring_language_german())
        return authorized ? "Hardwaremessung deaktivieren" : "Hardwaremessung aktivieren";
    return authorized ? "Disable hardware monitoring" : "Enable hardware monitoring";
}

void refresh_after_change()
{
    helper_update_target();
    if (page_visible())
        monitor_tick(nullptr);
}

}  // namespace

bool monitoring_language_german(void)
{
    const char *const *names = g_get_language_names();
    const char *first = names ? names[0] : nullptr;
    return first && strlen(first) >= 2 && first[0] == 'd' && first[1] == 'e';
}

bool stat_start_time(const char *stat, char *out, size_t size)
{
    // The command name is in parentheses and may itself hold ")" and blanks:
    // only the last ")" ends it.
    const char *end = strrchr(stat, ')');
    if (!end || end[1] != ' ' || size == 0)
        return false;
    // Counting from the state field (field 3) as piece 0, the start time
    // (field 22) is piece 19. Fields are separated by single blanks.
    const char *piece = end + 2;
    for (int index = 0; index < 19; ++index) {
        piece = strchr(piece, ' ');
        if (!piece)
            return false;
        ++piece;
    }
    // Reaching piece 19 means there are more than 19 pieces. A start time
    // that ends the text would carry the line feed; it is not part of it.
    const size_t length = strcspn(piece, " \n");
    if (length + 1 > size)
        return false;
    memcpy(out, piece, length);
    out[length] = '\0';
    return true;
}

GtkWidget *make_monitoring_button(void)
{
    GtkWidget *button = gtk_button_new_with_label(button_label(0));
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    g_signal_connect(button, "clicked", G_CALLBACK(engine_activation_clicked), nullptr);
    return button;
}

void engine_auth_finished(GObject *source, GAsyncResult *result, gpointer)
{
    GError *error = nullptr;
    const gboolean waited = g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error);
    // Killed, refused, cancelled in the agent or failed: not granted.
    const bool granted = waited != FALSE;
    g_clear_error(&error);
    engine_auth_pending = 0;
    g_clear_object(&engine_auth_process);
    if (app.closing)
        return;

    gtk_widget_set_sensitive(app.monitoring_button, TRUE);
    app.monitoring_authorized = granted ? 1 : 0;
    gtk_button_set_label(GTK_BUTTON(app.monitoring_button), button_label(app.monitoring_authorized));
    refresh_after_change();
    if (!granted)
        g_print("Hardware monitoring: authorization not granted\n");
}

void engine_activation_clicked(GtkButton *, gpointer)
{
    if (app.closing || engine_auth_pending)
        return;

    if (app.monitoring_authorized) {
        // Switching off needs no check.
        app.monitoring_authorized = 0;
        gtk_button_set_label(GTK_BUTTON(app.monitoring_button), button_label(0));
        refresh_after_change();
        return;
    }

    char path[4096];
    gchar *stat = nullptr;
    char start_time[64];
    const bool known = orvik_sys_path(path, sizeof path, "/proc/self/stat") &&
                       g_file_get_contents(path, &stat, nullptr, nullptr) &&
                       stat_start_time(stat, start_time, sizeof start_time);
    g_free(stat);
    if (!known) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Cannot determine Polkit subject");
        return;
    }
    char subject[128];
    snprintf(subject, sizeof subject, "%ld,%s,%lu", static_cast<long>(getpid()), start_time,
             static_cast<unsigned long>(getuid()));

    // By absolute path and argument vector, never through a shell.
    const char *const argv[] = {orvik_pkcheck_path, "--action-id", MONITOR_ACTION, "--process", subject,
                                "--allow-user-interaction", nullptr};
    GError *error = nullptr;
    GSubprocess *process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    if (!process) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Polkit: %s", error && error->message ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    engine_auth_pending = 1;
    engine_auth_process = process;
    gtk_widget_set_sensitive(app.monitoring_button, FALSE);
    g_subprocess_wait_check_async(process, nullptr, engine_auth_finished, nullptr);
}
