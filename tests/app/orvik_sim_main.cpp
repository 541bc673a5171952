// orvik over a simulated machine, for GUI checks, screenshots and
// benchmarks; never installed.
//   ORVIK_SIM_GPUS        GPUs of the machine (sim::Machine), default "a380,i915"
//   ORVIK_SIM_SCREENSHOT  save a PNG of the window there, then close it
//   ORVIK_SIM_PAGE        page shown for the screenshot, or "help" for the help window
#include "orvik_app.h"

#include "machine.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace {

gboolean tick(gpointer machine)
{
    static_cast<sim::Machine *>(machine)->tick();
    return G_SOURCE_CONTINUE;
}

bool save_png(GtkWidget *widget, const char *path)
{
    GdkPaintable *paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), gtk_widget_get_width(widget),
                           gtk_widget_get_height(widget));
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node)
        return false;
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    GdkTexture *texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(widget)), node, &bounds);
    gsk_render_node_unref(node);
    const bool saved = gdk_texture_save_to_png(texture, path);
    g_object_unref(texture);
    return saved;
}

// Waits for the window, shows the wanted page, lets it settle, saves it.
gboolean screenshot(gpointer path)
{
    static int settled;
    if (!app.window || !gtk_widget_get_mapped(app.window))
        return G_SOURCE_CONTINUE;
    if (settled++ == 0) {
        const char *page = g_getenv("ORVIK_SIM_PAGE");
        if (page && g_strcmp0(page, "help") == 0)
            gtk_widget_activate_action(app.window, "win.help", nullptr);
        else if (page)
            gtk_stack_set_visible_child_name(GTK_STACK(app.stack), page);
    }
    if (settled < 10)
        return G_SOURCE_CONTINUE;
    GtkWidget *target = help_window ? help_window : app.window;
    if (!save_png(target, static_cast<const char *>(path)))
        fprintf(stderr, "orvik-sim: could not save %s\n", static_cast<const char *>(path));
    gtk_window_close(GTK_WINDOW(app.window));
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
    g_timeout_add(500, tick, &*machine);
    if (const char *path = g_getenv("ORVIK_SIM_SCREENSHOT"))
        g_timeout_add(100, screenshot, const_cast<char *>(path));
    return orvik_app_main(argc, argv);
}
