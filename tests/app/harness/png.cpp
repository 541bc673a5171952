/*
 * Takes a widget's current picture through snapshot and render node to a texture, drawn by the
 * widget's own renderer, and writes that as PNG. The widget must be a realized GtkNative, such as
 * a window.
 */
#include "png.h"

bool save_png(GtkWidget *widget, const char *path)
{
    GdkPaintable *paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), gtk_widget_get_width(widget),
                           gtk_widget_get_height(widget));
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    // A widget that draws nothing yields no node.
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
