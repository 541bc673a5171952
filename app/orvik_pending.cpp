// Placeholders for the pieces of the window that are still being built: the
// monitoring page with its sampling controller and authorisation. Each keeps
// the shell's calls working until its real implementation takes its place.
#include "orvik_app.h"

GSubprocess *engine_auth_process;
int32_t engine_auth_pending;

GtkWidget *make_monitoring_page(void)
{
    return make_page("Live-Monitoring");
}

gboolean monitor_tick(gpointer)
{
    return G_SOURCE_CONTINUE;
}

void monitor_page_changed(GtkStack *, GParamSpec *, gpointer)
{
}

void gpu_changed(GtkDropDown *, GParamSpec *, gpointer)
{
    if (app.closing)
        return;
    update_gpu();
}

void stop_monitoring(void)
{
    g_clear_handle_id(&app.timer_id, g_source_remove);
}

void stop_helper(void)
{
}
