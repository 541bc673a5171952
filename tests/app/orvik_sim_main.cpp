// orvik over a simulated machine, for GUI checks, screenshots and
// benchmarks; never installed.
//   ORVIK_SIM_GPUS        GPUs of the machine (sim::Machine), default "a380,i915"
//   ORVIK_SIM_SCREENSHOT  save a PNG of the window there, then close it
//   ORVIK_SIM_PAGE        page shown once the window is up, or "help" for the help window
//   ORVIK_SIM_SECONDS     close the window after that many seconds (measurements)
//   ORVIK_SIM_SIZE        window size WIDTHxHEIGHT instead of the default
//   ORVIK_SIM_AUTHORIZE   1: switch hardware monitoring on (the test build's
//                         pkcheck stand-in grants it) with the simulated-GPU
//                         helper installed as the test build's helper (needs root)
#include "orvik_app.h"
#include "orvik_help.h"
#include "orvik_monitor_page.h"
#include "orvik_window.h"

#include "machine.h"
#include "monitor_paths.h"
#include "png.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// The program's main window, or null.
GtkWidget *main_window()
{
    GListModel *windows = gtk_window_get_toplevels();
    GtkWidget *found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !found; ++i) {
        auto *window = GTK_WIDGET(g_list_model_get_item(windows, i));
        if (orvik_window_of(window))
            found = window;
        g_object_unref(window);
    }
    return found;
}

orvik_monitor_page *monitoring()
{
    return orvik_monitor_page_of(orvik_window_of(main_window())->monitoring_page);
}

GtkWidget *stack()
{
    return orvik_window_of(main_window())->stack;
}

gboolean tick(gpointer machine)
{
    static_cast<sim::Machine *>(machine)->tick();
    return G_SOURCE_CONTINUE;
}

bool authorize_wanted()
{
    const char *value = g_getenv("ORVIK_SIM_AUTHORIZE");
    return value && strcmp(value, "1") == 0;
}

// The wanted window size, set as the window's default size when it is
// realized, before its first size is chosen.
gboolean size_window(GSignalInvocationHint *, guint, const GValue *values, gpointer)
{
    auto *widget = static_cast<GtkWidget *>(g_value_get_object(&values[0]));
    int width = 0, height = 0;
    const char *size = g_getenv("ORVIK_SIM_SIZE");
    if (GTK_IS_WINDOW(widget) && orvik_window_of(widget) && size &&
        sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        gtk_window_set_default_size(GTK_WINDOW(widget), width, height);
    return TRUE;
}

// Once the window is up: the wanted page, and hardware monitoring.
gboolean prepare_window(gpointer)
{
    GtkWidget *window = main_window();
    if (!window || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    const char *page = g_getenv("ORVIK_SIM_PAGE");
    if (page && g_strcmp0(page, "help") == 0)
        gtk_widget_activate_action(window, "win.help", nullptr);
    else if (page)
        gtk_stack_set_visible_child_name(GTK_STACK(stack()), page);
    if (authorize_wanted())
        g_signal_emit_by_name(monitoring()->monitoring_button, "clicked");
    return G_SOURCE_REMOVE;
}

// With hardware monitoring on the monitoring page, the engines have values.
bool engines_shown()
{
    const char *page = gtk_stack_get_visible_child_name(GTK_STACK(stack()));
    if (!authorize_wanted() || g_strcmp0(page, "monitoring") != 0)
        return true;
    if (!gtk_widget_get_visible(monitoring()->engine_rows[0]))
        return false;
    const char *value = gtk_label_get_text(GTK_LABEL(monitoring()->engine_values[0]));
    return g_str_has_suffix(value, "%");
}

// Lets the window settle (at most about 15 s for the helper), saves it.
gboolean screenshot(gpointer path)
{
    static int settled;
    GtkWidget *window = main_window();
    if (!window || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    ++settled;
    if (settled < 10 || (settled < 150 && !engines_shown()))
        return G_SOURCE_CONTINUE;
    // The graphs want a few points.
    static int extra;
    if (authorize_wanted() && extra++ < 30)
        return G_SOURCE_CONTINUE;
    orvik_help *help = orvik_help_of(window);
    GtkWidget *target = help && help->window ? help->window : window;
    if (!save_png(target, static_cast<const char *>(path)))
        fprintf(stderr, "orvik-sim: could not save %s\n", static_cast<const char *>(path));
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *gpus = g_getenv("ORVIK_SIM_GPUS");
    std::optional<sim::Machine> machine;
    try {
        machine.emplace(gpus ? gpus : "a380,i915");
    } catch (const std::exception &error) {
        fprintf(stderr, "orvik-sim: %s\n", error.what());
        return 2;
    }
    // pkcheck's subject comes from /proc/self/stat below the kernel root.
    std::ifstream in("/proc/self/stat");
    std::stringstream stat;
    stat << in.rdbuf();
    machine->tree().write("/proc/self/stat", stat.str());
    bool helper = false;
    if (authorize_wanted()) {
        std::string why;
        helper = monitor_paths::prepare_helper(&why);
        if (!helper)
            fprintf(stderr, "orvik-sim: no simulated helper: %s\n", why.c_str());
    }

    g_timeout_add(500, tick, &*machine);
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, size_window, nullptr, nullptr);
    g_timeout_add(100, prepare_window, nullptr);
    if (const char *path = g_getenv("ORVIK_SIM_SCREENSHOT"))
        g_timeout_add(100, screenshot, const_cast<char *>(path));
    if (const char *seconds = g_getenv("ORVIK_SIM_SECONDS")) {
        const guint64 count = g_ascii_strtoull(seconds, nullptr, 10);
        if (count > 0 && count < 86400)
            g_timeout_add_seconds(static_cast<guint>(count), [](gpointer) -> gboolean {
                if (GtkWidget *window = main_window())
                    gtk_window_close(GTK_WINDOW(window));
                return G_SOURCE_REMOVE;
            }, nullptr);
    }
    const int status = orvik_app_main(argc, argv, ORVIK_TEST_LOCALEDIR);
    if (helper)
        monitor_paths::remove_helper();
    return status;
}
