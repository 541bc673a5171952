// Command line, application run and the orderly end of the program.
#include "orvik_app.h"

#include "orvik_config.h"
#include "orvik_monitor_auth.h"
#include "orvik_renderer.h"
#include "orvik_window.h"

#include <glib/gi18n.h>

#include <clocale>
#include <cstring>

void orvik_i18n_init(const char *localedir)
{
    setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, localedir);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
}

void orvik_app_activate(GtkApplication *application, gpointer user_data)
{
    if (GtkWindow *existing = gtk_application_get_active_window(application)) {
        gtk_window_present(existing);
        return;
    }
    GtkWidget *window = orvik_window_new(application);
    if (user_data)
        g_weak_ref_set(static_cast<GWeakRef *>(user_data), window);
}

int orvik_app_main(int argc, char **argv, const char *localedir)
{
    // Answered before any toolkit initialisation, so it works without a display.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        g_print("Orvik %s\n", ORVIK_VERSION);
        return 0;
    }

    orvik_i18n_init(localedir);
    // Before the application's threads start: the renderer may be chosen
    // through the environment.
    if (gtk_init_check()) {
        char renderer[128];
        if (orvik_renderer_choose(gdk_display_get_default(), renderer, sizeof renderer))
            g_debug("drawing with cairo: the display's OpenGL is the software rasteriser %s", renderer);
    }
    GWeakRef window_ref;
    g_weak_ref_init(&window_ref, nullptr);
    GtkApplication *application = gtk_application_new(ORVIK_APP_ID, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(orvik_app_activate), &window_ref);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);

    // A run that ended without a close request leaves the window: monitoring
    // ends here as a close would end it.
    if (GtkWidget *window = static_cast<GtkWidget *>(g_weak_ref_get(&window_ref))) {
        orvik_window_shutdown(window);
        g_object_unref(window);
    }
    // A polkit check killed by a close still reports through the main context.
    while (orvik_monitor_auth_pending_checks() > 0)
        g_main_context_iteration(nullptr, TRUE);
    g_weak_ref_clear(&window_ref);

    g_object_unref(application);
    return status;
}
